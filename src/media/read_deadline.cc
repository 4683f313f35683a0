#include "media/read_deadline.h"

namespace vorn::media {

void ReadDeadline::Arm() {
  expired_.store(false);
  deadline_ns_.store(timeout_ms_ > 0 ? NowNs() + int64_t{timeout_ms_} * 1'000'000
                                     : kNone,
                     std::memory_order_relaxed);
}

int ReadDeadline::Check(void* opaque) {
  auto* self = static_cast<ReadDeadline*>(opaque);
  if (self->aborted_.load(std::memory_order_relaxed)) return 1;
  const int64_t deadline = self->deadline_ns_.load(std::memory_order_relaxed);
  if (deadline != kNone && NowNs() > deadline) {
    self->expired_.store(true);
    return 1;
  }
  return 0;
}

int64_t ReadDeadline::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vorn::media
