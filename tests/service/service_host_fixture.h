#pragma once

// A service object for the hosts' tests, and what tells that a host joined
// every thread it started.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/main_loop.h"
#include "service/service_host.h"
#include "support/test_host.h"

namespace vorn::testing {

// The threads of the process before a test starts its own. ThreadSanitizer
// starts a thread of its own with the first thread of the program: one
// thread made and joined first puts it among them.
inline int ThreadsBefore() {
  std::thread([] {}).join();
  return test_support::ThreadCount();
}

class FakeService : public TService {
 public:
  explicit FakeService(bool start_ok) : start_ok_(start_ok) {}
  void ServiceStart(bool& Started) override {
    // A start that fails the way the recorder's abnormal stop does.
    if (!start_ok_) ProcessExitCode() = 1;
    Started = start_ok_;
    started = true;
  }
  void ServiceStop(bool& Stopped) override {
    ++stops;
    Stopped = true;
  }
  std::string ServiceName() const override { return "vorn_host_test"; }

  std::atomic<bool> started{false};
  std::atomic<int> stops{0};

 private:
  const bool start_ok_;
};

// Calls stop once the service has started (within a generous bound), as a
// service manager or a user at the terminal would.
inline std::thread StopOnceStarted(const FakeService& service, std::function<void()> stop) {
  return std::thread([&service, stop = std::move(stop)] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!service.started && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
  });
}

// What a host run leaves for the next one in the same process.
inline void ResetHostState() {
  ProcessExitCode() = 0;
  platform::MainLoop::Instance().Restart();
}

}  // namespace vorn::testing
