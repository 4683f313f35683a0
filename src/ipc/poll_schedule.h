#pragma once

#include <chrono>
#include <cstdint>

namespace vorn {

// When the polling thread drains its mailslot. Intervals of a second or more
// are counted in whole seconds of sleep, so the mailslot is drained every
// CheckInterval rounded up to whole seconds and a stop is seen within a
// second; shorter intervals drain on every pass. An interval of 0 or less
// polls every kFallbackInterval.
class PollSchedule {
 public:
  static constexpr std::chrono::milliseconds kFallbackInterval{100};

  explicit PollSchedule(int32_t check_interval);

  // At the start of a pass: whether this pass drains. Reads the interval
  // afresh, as it may change while the thread runs.
  bool DrainDue(int32_t check_interval);
  // The sleep that ends the pass.
  std::chrono::milliseconds SleepTime() const { return timeout_; }
  // After the sleep.
  void Slept();

 private:
  std::chrono::milliseconds timeout_;
  bool whole_seconds_;
  // 64 bits: an interval near the 32-bit limit must not overflow the count.
  int64_t elapsed_;
};

}  // namespace vorn
