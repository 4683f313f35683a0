/*
 * Keeps one process-wide replaceable clock; Now_ calls the test override when one is set and reads
 * the local wall clock otherwise.
 */
#include "common/clock.h"

#include "platform/file_system.h"

namespace vorn {
namespace {
std::function<DateTime()>& Override() {
  static std::function<DateTime()> clock;
  return clock;
}
}  // namespace

DateTime SystemNow() { return DateTime::FromMs(platform::LocalWallClockMs()); }

DateTime Now_() {
  const auto& clock = Override();
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<DateTime()> clock) { Override() = std::move(clock); }

}  // namespace vorn
