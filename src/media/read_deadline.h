#ifndef VORN_MEDIA_READ_DEADLINE_H_
#define VORN_MEDIA_READ_DEADLINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

namespace vorn::media {

// The interrupt callback of a task: every blocking libav call on the input
// (open, probe, read) runs under a deadline, and the task can be told to
// stop from another thread.
class ReadDeadline {
 public:
  explicit ReadDeadline(int32_t timeout_ms) : timeout_ms_(timeout_ms) {}

  // The callback to put into AVFormatContext::interrupt_callback.
  AVIOInterruptCB Callback() { return {&Check, this}; }

  // Starts the deadline for the next blocking call; no timeout when the
  // timeout is zero or negative.
  void Arm();
  // Clears the deadline, e.g. while writing outputs.
  void Disarm() { deadline_ns_.store(kNone, std::memory_order_relaxed); }
  void Abort() { aborted_.store(true); }
  bool Aborted() const { return aborted_.load(); }
  // True when the last interruption came from the deadline.
  bool Expired() const { return expired_.load(); }

 private:
  static constexpr int64_t kNone = INT64_MAX;
  static int Check(void* opaque);
  static int64_t NowNs();

  int32_t timeout_ms_;
  std::atomic<int64_t> deadline_ns_{kNone};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> expired_{false};
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_READ_DEADLINE_H_
