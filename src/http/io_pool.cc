#include "http/io_pool.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace vorn::http {

namespace asio = boost::asio;

namespace {
thread_local bool tl_in_pool = false;
}

IoPool& IoPool::Instance() {
  static IoPool* pool = [] {
    auto* p = new IoPool(kDefaultThreads);
    std::atexit([] { Instance().Stop(); });
    return p;
  }();
  return *pool;
}

struct IoPool::Impl {
  explicit Impl(int threads) : io(threads) {}
  asio::io_context io;
  // The pool runs until Stop, with or without connections.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
};

IoPool::IoPool(int threads) : impl_(new Impl(threads)) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      tl_in_pool = true;
#ifndef _WIN32
      // sendfile to a socket the peer closed raises SIGPIPE at the writing
      // thread; blocked here, the write fails with EPIPE instead. (Windows
      // has no such signal: the write fails.)
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (const std::exception& e) {
          // Handlers catch their own errors; one that still escapes must not
          // take a shared thread down with it.
          std::fprintf(stderr, "http: unhandled error on an I/O thread: %s\n", e.what());
        }
      }
    });
  }
}

IoPool::~IoPool() { Stop(); }

void IoPool::Stop() {
  impl_->io.stop();
  for (auto& t : threads_) {
    // exit() called from a handler must not wait for its own thread.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

asio::io_context& IoPool::Context() { return impl_->io; }

bool IoPool::InPool() const { return tl_in_pool; }

}  // namespace vorn::http
