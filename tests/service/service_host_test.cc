#include "service/service_host.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/system_service.h"
#include "service_host_fixture.h"
#include "support/test_host.h"

namespace vorn {
namespace {

using testing::ExpectHostRunsJoinTheirThreads;
using testing::FakeService;

// The debug host, stopped by Ctrl-C at the terminal or ending by itself
// after a failed start: it returns the exit code with every thread it
// started (the service thread and the stop watcher's) joined, and can run
// again in the same process. (The service manager's host: <system>/.)
TEST(ServiceHostTest, DebugHostJoinsItsThreadsOnTheStopPath) {
  // As main does, before any thread: only the watcher takes the signals.
  platform::BlockStopSignals();
  std::atomic<bool> interrupted{true};
  ExpectHostRunsJoinTheirThreads(
      {
          {"debug mode, Ctrl-C", true, 0, 1},
          {"debug mode, failed start", false, 1, 1},
      },
      [](FakeService& service) {
        TDebugServiceApplication app(service);
        return app.Run();
      },
      // Where no Ctrl-C can be sent, the host is ended as its watcher would
      // end it, and the rest is checked all the same.
      [&] {
        if (!test_support::InterruptThisProcess()) {
          interrupted = false;
          platform::MainLoop::Instance().Quit();
        }
      });
  platform::SetEventEchoToStderr(false);
  if (!interrupted) {
    GTEST_SKIP() << "no Ctrl-C could be sent to this process, so the host was ended as its "
                    "watcher ends it (Wine's GenerateConsoleCtrlEvent fails with "
                    "ERROR_INVALID_ACCESS on the console of a program started from a shell)";
  }
}

}  // namespace
}  // namespace vorn
