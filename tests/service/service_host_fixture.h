#pragma once

// A service object for the hosts' tests, and what tells that a host joined
// every thread it started.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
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

// One way a host run ends, and what it must give.
struct HostCase {
  const char* name;
  bool start_ok;
  int exit_code;
  int stops;
};

// Runs each case twice in one process: run_host runs a host with the
// service, stop ends a service that started (from another thread, as a
// service manager or a user at the terminal would). Each run returns the
// case's exit code with the case's stop calls and every thread it started
// joined.
inline void ExpectHostRunsJoinTheirThreads(std::initializer_list<HostCase> cases,
                                           const std::function<int(FakeService&)>& run_host,
                                           const std::function<void()>& stop) {
  const int before = ThreadsBefore();
  for (int round = 0; round < 2; ++round) {
    for (const HostCase& c : cases) {
      FakeService service(c.start_ok);
      // With a failed start the host ends without being asked.
      std::thread stopper = StopOnceStarted(service, [&] {
        if (c.start_ok) stop();
      });
      const int code = run_host(service);
      stopper.join();
      EXPECT_EQ(code, c.exit_code) << c.name;
      EXPECT_EQ(service.stops, c.stops) << c.name;
      EXPECT_EQ(test_support::ThreadCount(), before) << c.name << ", round " << round;
      ResetHostState();
    }
  }
}

}  // namespace vorn::testing
