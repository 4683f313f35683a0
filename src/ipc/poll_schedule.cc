/*
 * Decides on each pass whether to drain, counting slept seconds against the interval when it is a
 * second or more.
 */
#include "ipc/poll_schedule.h"

#include <algorithm>
#include <limits>

namespace vorn {
namespace {
constexpr int32_t kSecond = 1000;
}  // namespace

PollSchedule::PollSchedule(int32_t check_interval)
    : timeout_(std::min(check_interval, kSecond)),
      whole_seconds_(timeout_.count() == kSecond),
      // The first pass drains at once.
      elapsed_(std::numeric_limits<int32_t>::max()) {
  if (timeout_.count() <= 0) timeout_ = kFallbackInterval;
}

bool PollSchedule::DrainDue(int32_t check_interval) {
  if (!whole_seconds_) return true;
  // With an interval of 2500 it drains on the first pass, then on every third pass, once elapsed
  // reaches 3000.
  if (elapsed_ < check_interval) return false;
  elapsed_ = 0;
  return true;
}

void PollSchedule::Slept() {
  if (whole_seconds_) elapsed_ += kSecond;
}

}  // namespace vorn
