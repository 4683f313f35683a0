#ifndef VORN_MEDIA_READ_DEADLINE_H_
#define VORN_MEDIA_READ_DEADLINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vorn::media {

// The interrupt callback of a task: every blocking libav call on the input
// (open, probe, read) runs under a deadline, and the task can be told to
// stop from another thread. The deadline measures a stall, not a call: it
// starts again whenever the input has taken in more bytes, so probing a
// live channel may take longer than the timeout as long as data flows.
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
  // The input whose bytes count as progress; null to stop watching. Only
  // the thread doing the input's blocking calls may run the callback.
  void Watch(const AVFormatContext* input) {
    watched_ = input;
    last_position_ = -1;
  }
  // True when the input stalled past the deadline and has not taken in a
  // byte since. libav keeps an interrupted read's error and returns it
  // again from later calls, which never reach the callback, so the flag
  // outlives the call that was interrupted.
  bool Expired() const { return expired_.load(); }
  // Runs on the input's thread whenever libav polls the callback while a
  // blocking call waits (every 100 ms or so on network inputs): the task's
  // once-a-second progress goes on through a stall. Empty to stop.
  void SetWhileWaiting(std::function<void()> hook) { while_waiting_ = std::move(hook); }

 private:
  static constexpr int64_t kNone = INT64_MAX;
  static int Check(void* opaque);
  bool Progressed();
  static int64_t NowNs();

  int32_t timeout_ms_;
  const AVFormatContext* watched_ = nullptr;
  std::function<void()> while_waiting_;
  int64_t last_position_ = -1;
  std::atomic<int64_t> deadline_ns_{kNone};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> expired_{false};
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_READ_DEADLINE_H_
