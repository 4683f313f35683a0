#pragma once

#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vorn::http {

// The I/O threads that the HTTP servers of one owner share. Connections are
// coroutines, so a handful of threads carries any number of them; a stream
// that waits costs a suspended coroutine, not a thread. The owner makes the
// pool before the servers that run on it and ends it after them.
class IoPool {
 public:
  static constexpr int kDefaultThreads = 2;

  // Starts the threads.
  explicit IoPool(int threads = kDefaultThreads);
  // Stops the threads, joins them and destroys the context with whatever
  // it still holds. Every server, queue and socket made on the pool must be
  // gone by then. Not to be called on one of the pool's threads.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  boost::asio::io_context& Context();
  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::thread> threads_;
};

}  // namespace vorn::http
