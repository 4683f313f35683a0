/*
 * Implements a task's interrupt callback. Arm stores an absolute steady-clock deadline. Check,
 * which libav polls during blocking calls, returns 1 to interrupt once the task is aborted, or
 * once the watched input's byte position has not moved before the deadline passes. Any movement
 * clears Expired and re-arms.
 */
#include "media/read_deadline.h"

namespace vorn::media {

void ReadDeadline::Arm() {
  // A timeout of 5000 ms gives now plus 5,000,000,000 ns.
  deadline_ns_.store(timeout_ms_ > 0 ? NowNs() + int64_t{timeout_ms_} * 1'000'000 : kNone,
                     std::memory_order_relaxed);
}

bool ReadDeadline::Progressed() {
  if (watched_ == nullptr || watched_->pb == nullptr) return false;
  const int64_t position = watched_->pb->pos;
  if (position == last_position_) return false;
  last_position_ = position;
  return true;
}

int ReadDeadline::Check(void* opaque) {
  auto* self = static_cast<ReadDeadline*>(opaque);
  if (self->aborted_.load(std::memory_order_relaxed)) return 1;
  if (self->while_waiting_) self->while_waiting_();
  if (self->Progressed()) {
    self->expired_.store(false);
    // Only an armed deadline is re-armed, so a Disarm stays in force.
    if (self->deadline_ns_.load(std::memory_order_relaxed) != kNone) self->Arm();
    return 0;
  }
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
