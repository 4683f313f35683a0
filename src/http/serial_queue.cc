/*
 * Runs posted functions in order through an asio strand and counts those not yet run, so Drain can
 * wait for zero. Every posted lambda holds the shared Impl, which keeps it alive until the last
 * function has run.
 */
#include "http/serial_queue.h"

#include <utility>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "http/io_pool.h"

namespace vorn::http {

namespace asio = boost::asio;

struct SerialQueue::Impl {
  explicit Impl(asio::io_context& io) : strand(asio::make_strand(io)) {}
  asio::strand<asio::io_context::executor_type> strand;
  std::atomic<size_t> pending{0};
  std::mutex mutex;
  std::condition_variable drained;
};

SerialQueue::SerialQueue(IoPool& pool) : impl_(std::make_shared<Impl>(pool.Context())) {}

SerialQueue::~SerialQueue() { Drain(); }

void SerialQueue::Post(std::function<void()> fn) {
  // Counted before posting, so a Drain right after Post also waits for this function.
  ++impl_->pending;
  asio::post(impl_->strand, [impl = impl_, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      // Nothing to hand the error to: the poster has long gone on.
      std::fprintf(stderr, "http: queued work failed: %s\n", e.what());
    }
    if (--impl->pending == 0) {
      // Notifying under the mutex keeps a Drain that has just seen a nonzero count from missing
      // the wakeup before it waits.
      std::lock_guard lock(impl->mutex);
      impl->drained.notify_all();
    }
  });
}

void SerialQueue::Drain() {
  std::unique_lock lock(impl_->mutex);
  impl_->drained.wait(lock, [this] { return impl_->pending == 0; });
}

size_t SerialQueue::Pending() const { return impl_->pending; }

}  // namespace vorn::http
