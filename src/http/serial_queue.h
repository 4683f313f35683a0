#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vorn::http {

class IoPool;

// Runs posted functions one at a time, in the order they were posted, on
// an I/O pool. Posting costs the caller one hand-over, whatever the
// function then does, so a thread outside the pool (the encoder) can leave
// work there without waiting for it.
class SerialQueue {
 public:
  // The pool must outlive the queue.
  explicit SerialQueue(IoPool& pool);
  // Waits for the functions already posted.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void Post(std::function<void()> fn);
  // Waits until no posted function is left to run. Not to be called from a
  // function of this queue.
  void Drain();
  // Functions posted and not yet run.
  size_t Pending() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::http
