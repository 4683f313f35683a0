#include "common/clock.h"

#include <sys/time.h>

#include <ctime>

namespace vorn {
namespace {
std::function<DateTime()>& Override() {
  static std::function<DateTime()> clock;
  return clock;
}
}  // namespace

DateTime SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  const int64_t local_seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
  return DateTime::FromMs(local_seconds * 1000 + ts.tv_nsec / 1000000);
}

DateTime Now_() {
  const auto& clock = Override();
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<DateTime()> clock) { Override() = std::move(clock); }

}  // namespace vorn
