#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/log_event.h"
#include "platform/event_log.h"
#include "platform/mailslot_transport.h"
#include "platform/main_loop.h"
#include "support/test_system.h"

namespace vorn::testing_support {

// Each test gets its own mailslot folder (MAILSLOT_DIR) and event-log file
// (VORN_EVENTLOG_FILE), and the test thread is the main thread.
class MailslotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("vorn_ipc_");
    ASSERT_FALSE(root_.empty());
    dir_ = test_support::NativePath(root_ + "/slots");
    event_log_ = test_support::NativePath(root_ + "/events.jsonl");
    environment_.Set("MAILSLOT_DIR", dir_.c_str());
    SetEventSink(&platform::WriteEvent);
    environment_.Set("VORN_EVENTLOG_FILE", event_log_.c_str());
    platform::MainLoop::Instance().BindToCurrentThread();
  }
  void TearDown() override {
    // Serve what a test left handed over, so nothing leaks into the next.
    platform::MainLoop::Instance().PollOnce();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs the main loop's pending calls until done() or the time is up.
  static bool PumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      platform::MainLoop::Instance().PollOnce();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  // Runs the main loop's pending calls for a while.
  static void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
  }

  static std::string Slot(const std::string& name) { return "\\\\.\\mailslot\\" + name; }

  // Writes raw bytes as one message, as a peer of another make would.
  static bool SendRaw(const std::string& name, const std::string& bytes) {
    const int handle = platform::OpenMailslotForWrite(Slot(name));
    if (handle < 0) return false;
    const bool sent = platform::WriteMailslot(handle, bytes);
    platform::CloseMailslot(handle);
    return sent;
  }

  // Whether some endpoint owns the mailslot name. On Linux, whether its
  // socket file exists (a file left behind counts: closing must remove it);
  // Windows keeps mailslots in the kernel, so there a writer's open tells.
  bool MailslotExists(const std::string& name) const {
#ifdef _WIN32
    const int handle = platform::OpenMailslotForWrite(Slot(name));
    platform::CloseMailslot(handle);
    return handle >= 0;
#else
    return std::filesystem::exists(dir_ + "/" + name);
#endif
  }

  std::string root_;
  std::string dir_;
  std::string event_log_;
  test_support::EnvironmentGuard environment_;
};

}  // namespace vorn::testing_support
