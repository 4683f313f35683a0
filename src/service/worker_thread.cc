/*
 * Runs one io_context on a thread of its own; a work guard keeps run() from returning while idle,
 * and the destructor releases it so queued handlers finish before the join.
 */
#include "service/worker_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <utility>

namespace vorn {

struct WorkerThread::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Declared last because members are built in order, so the thread starts only after io and its
  // guard exist.
  std::thread thread{[this] { io.run(); }};
};

WorkerThread::WorkerThread() : impl_(std::make_unique<Impl>()) {}

WorkerThread::~WorkerThread() {
  impl_->work.reset();
  impl_->thread.join();
}

boost::asio::io_context& WorkerThread::Context() { return impl_->io; }

}  // namespace vorn
