#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace vorn::platform {

// A thread's message queue: other threads post codes, the owner waits for
// them. kQuit is the quit message.
class ThreadQueue {
 public:
  static constexpr uint32_t kQuit = 0xFFFFFFFFu;

  void Post(uint32_t code) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(code);
    }
    cv_.notify_all();
  }

  // Waits for the next message.
  uint32_t Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !queue_.empty(); });
    const uint32_t code = queue_.front();
    queue_.pop_front();
    return code;
  }

  // The next message if one is queued.
  std::optional<uint32_t> TryTake() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    const uint32_t code = queue_.front();
    queue_.pop_front();
    return code;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<uint32_t> queue_;
};

}  // namespace vorn::platform
