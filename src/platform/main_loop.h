#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace vorn::platform {

// The main thread's message loop: an io_context run on the thread that calls
// Run. Timers, the encoder's events and calls handed over by other threads
// run here, one at a time. There is one per process, as there is one main
// thread.
class MainLoop {
 public:
  static MainLoop& Instance();

  boost::asio::io_context& Context();

  // Runs until Quit. An exception that escapes a handler goes to the error
  // handler and the loop goes on.
  void Run();
  // Posts the quit message: Run returns once the handlers before it ran.
  void Quit();
  bool QuitRequested() const;
  // Runs handlers that are ready, without waiting; for a main thread that
  // must wait for another thread which may be handing calls over.
  void PollOnce();
  // Makes the loop usable again after Quit (tests).
  void Restart();

  bool IsMainThread() const;
  // Marks the calling thread as the main thread (done by Run as well).
  void BindToCurrentThread();

  // Queues fn on the main thread and returns at once.
  void Post(std::function<void()> fn);
  // Runs fn on the main thread and waits for it; an exception thrown by fn is
  // rethrown to the caller. Called on the main thread, it runs fn directly.
  void Invoke(const std::function<void()>& fn);

  void SetErrorHandler(std::function<void(const std::exception&)> handler);

 private:
  MainLoop();
  ~MainLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A timer on the main loop with an interval and an enabled flag, as the
// service's supervision timer needs. Methods are called on the main thread.
class MainTimer {
 public:
  explicit MainTimer(std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  ~MainTimer();
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  void SetOnTimer(std::function<void()> handler);
  // Enabling (re)starts the interval; disabling cancels a pending tick.
  void SetEnabled(bool enabled);
  bool Enabled() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::platform
