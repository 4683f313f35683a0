#pragma once

#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vorn::http {

// The I/O threads that every HTTP server of the process shares. Connections
// are coroutines, so a handful of threads carries any number of them; a
// stream that waits costs a suspended coroutine, not a thread.
class IoPool {
 public:
  static constexpr int kDefaultThreads = 2;

  // Started on first use. The pool is stopped (threads joined) at process
  // exit but its context is never destroyed, so that no handler can run
  // against objects already torn down.
  static IoPool& Instance();

  boost::asio::io_context& Context();
  int ThreadCount() const { return static_cast<int>(threads_.size()); }
  // Whether the calling thread is one of the pool's.
  bool InPool() const;

 private:
  explicit IoPool(int threads);
  ~IoPool();
  void Stop();

  struct Impl;
  Impl* impl_;  // deliberately leaked, see Instance
  std::vector<std::thread> threads_;
};

}  // namespace vorn::http
