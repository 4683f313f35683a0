#include "platform/main_loop.h"

#include <utility>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

namespace vorn::platform {

namespace asio = boost::asio;

struct MainLoop::Impl {
  std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};
  std::atomic<bool> quit{false};
  std::function<void(const std::exception&)> on_error;
  // Last, so that it goes first: a handler it destroys unrun may still ask
  // whether it is on the main thread.
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() = default;

MainLoop& MainLoop::Instance() {
  // Destroyed at exit, after main has returned: every thread that posts here
  // has been joined by then, and what was posted and never run is dropped.
  static MainLoop loop;
  return loop;
}

asio::io_context& MainLoop::Context() { return impl_->io; }

void MainLoop::BindToCurrentThread() { impl_->main_thread = std::this_thread::get_id(); }

bool MainLoop::IsMainThread() const { return impl_->main_thread == std::this_thread::get_id(); }

void MainLoop::SetErrorHandler(std::function<void(const std::exception&)> handler) {
  impl_->on_error = std::move(handler);
}

void MainLoop::Run() {
  BindToCurrentThread();
  while (!impl_->quit) {
    try {
      if (impl_->io.run_one() == 0) break;
    } catch (const std::exception& e) {
      if (impl_->on_error) {
        impl_->on_error(e);
      } else {
        std::fprintf(stderr, "%s\n", e.what());
      }
    }
  }
}

void MainLoop::Quit() {
  asio::post(impl_->io, [this] { impl_->quit = true; });
}

bool MainLoop::QuitRequested() const { return impl_->quit; }

void MainLoop::Restart() {
  impl_->quit = false;
  impl_->io.restart();
}

void MainLoop::PollOnce() {
  try {
    impl_->io.poll();
  } catch (const std::exception& e) {
    if (impl_->on_error) impl_->on_error(e);
  }
}

void MainLoop::Post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void MainLoop::Invoke(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  asio::post(impl_->io, [fn, done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  result.get();
}

struct MainTimer::Impl : std::enable_shared_from_this<MainTimer::Impl> {
  explicit Impl(std::chrono::milliseconds i) : timer(MainLoop::Instance().Context()), interval(i) {}
  asio::steady_timer timer;
  std::chrono::milliseconds interval;
  std::function<void()> handler;
  bool enabled = false;
  uint64_t generation = 0;

  void Arm() {
    timer.expires_after(interval);
    const uint64_t gen = ++generation;
    timer.async_wait([weak = weak_from_this(), gen](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || !self->enabled || gen != self->generation) return;
      // Rearm before the handler so that an exception escaping it does not
      // stop the timer; a handler that disables the timer cancels this.
      self->Arm();
      if (self->handler) self->handler();
    });
  }
};

MainTimer::MainTimer(std::chrono::milliseconds interval)
    : impl_(std::make_shared<Impl>(interval)) {}

MainTimer::~MainTimer() {
  impl_->enabled = false;
  impl_->timer.cancel();
}

void MainTimer::SetOnTimer(std::function<void()> handler) { impl_->handler = std::move(handler); }

void MainTimer::SetEnabled(bool enabled) {
  if (enabled == impl_->enabled) return;
  impl_->enabled = enabled;
  if (enabled) {
    impl_->Arm();
  } else {
    ++impl_->generation;
    impl_->timer.cancel();
  }
}

bool MainTimer::Enabled() const { return impl_->enabled; }

}  // namespace vorn::platform
