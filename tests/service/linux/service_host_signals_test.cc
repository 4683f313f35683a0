// The service host under systemd: SIGTERM (and SIGINT) are its stop control,
// taken by the stop-signal watcher's thread.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/system_service.h"
#include "service/service_host.h"
#include "service/service_host_fixture.h"
#include "support/test_host.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::ExpectHostRunsJoinTheirThreads;
using testing::FakeService;

// The service mode's host, stopped by SIGTERM or ending by itself after a
// failed start: it returns the exit code with every thread it started
// joined, and can run again in the same process.
TEST(ServiceHostTest, ServiceHostJoinsItsThreadsOnTheStopPath) {
  platform::BlockStopSignals();
  ExpectHostRunsJoinTheirThreads(
      {
          {"service mode, SIGTERM", true, 0, 1},
          {"service mode, failed start", false, 1, 0},
      },
      [](FakeService& service) { return RunServiceMode(service); },
      [] { ::kill(::getpid(), SIGTERM); });
}

// The watcher calls back once per signal and not after Stop: a signal that
// comes later stays pending for whoever waits for it.
TEST(ServiceHostTest, StopSignalWatcherCallsBackUntilStopped) {
  platform::BlockStopSignals();
  std::atomic<int> calls{0};
  std::atomic<int> last{0};
  platform::StopSignalWatcher watcher([&](int sig) {
    last = sig;
    ++calls;
  });
  for (int sig : {SIGTERM, SIGINT}) {
    const int n = calls;
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (calls == n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(calls, n + 1);
    EXPECT_EQ(last, sig);
  }
  watcher.Stop();
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec wait{5, 0};
  EXPECT_EQ(::sigtimedwait(&set, nullptr, &wait), SIGINT);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorn
