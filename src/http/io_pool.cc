#include "http/io_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/socket_io.h"

namespace vorn::http {

namespace asio = boost::asio;

struct IoPool::Impl {
  explicit Impl(int threads) : io(threads) {}
  asio::io_context io;
  // The pool runs until it is destroyed, with or without connections.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
};

IoPool::IoPool(int threads) : impl_(std::make_unique<Impl>(threads)) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // sendfile to a socket the peer closed raises SIGPIPE at the writing
      // thread; blocked here, the write fails with EPIPE instead.
      platform::BlockBrokenPipeSignal();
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

IoPool::~IoPool() {
  // Handlers still queued (a timer of a connection that has just closed)
  // are destroyed with the context, not run: their servers are gone.
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : threads_) t.join();
  impl_.reset();
}

asio::io_context& IoPool::Context() { return impl_->io; }

}  // namespace vorn::http
