#include "service/service_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/system_service.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

int ThreadCount() {
  namespace fs = std::filesystem;
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The threads of the process before a test starts its own. ThreadSanitizer
// starts a thread of its own with the first thread of the program: one
// thread made and joined first puts it among them.
int ThreadsBefore() {
  std::thread([] {}).join();
  return ThreadCount();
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

// Both hosts, stopped by a stop signal or ending by themselves after a failed
// start: each returns the exit code with every thread it started (the
// service thread and the stop-signal watcher) joined, and can run again in
// the same process.
TEST(ServiceHostTest, EveryHostJoinsItsThreadsOnTheStopPath) {
  // As main does, before any thread: only the watcher takes the signals.
  platform::BlockStopSignals();
  static const struct {
    const char* name;
    bool debug;
    bool start_ok;
    int exit_code;
    int stops;
  } kCases[] = {
      {"service mode, SIGTERM", false, true, 0, 1},
      {"service mode, failed start", false, false, 1, 0},
      {"debug mode, SIGINT", true, true, 0, 1},
      {"debug mode, failed start", true, false, 1, 1},
  };
  const int before = ThreadsBefore();
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      FakeService service(c.start_ok);
      // Sends the stop signal once the service runs, as systemd or Ctrl-C
      // would; with a failed start the host ends without one.
      std::thread stopper([&] {
        if (!c.start_ok) return;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!service.started && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(5ms);
        }
        ::kill(::getpid(), c.debug ? SIGINT : SIGTERM);
      });
      int code = -1;
      if (c.debug) {
        TDebugServiceApplication app(service);
        code = app.Run();
      } else {
        code = RunServiceMode(service);
      }
      stopper.join();
      EXPECT_EQ(code, c.exit_code) << c.name;
      EXPECT_EQ(service.stops, c.stops) << c.name;
      EXPECT_EQ(ThreadCount(), before) << c.name << ", round " << round;
      ProcessExitCode() = 0;
      platform::MainLoop::Instance().Restart();
    }
  }
  platform::SetEventEchoToStderr(false);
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
