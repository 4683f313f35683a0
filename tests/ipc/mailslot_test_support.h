#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/log_event.h"
#include "platform/event_log.h"
#include "platform/mailslot_transport.h"
#include "platform/main_loop.h"

namespace vorn::testing_support {

// Each test gets its own mailslot folder (MAILSLOT_DIR) and event-log file
// (VORN_EVENTLOG_FILE), and the test thread is the main thread.
class MailslotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_ipc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/slots";
    event_log_ = root_ + "/events.jsonl";
    setenv("MAILSLOT_DIR", dir_.c_str(), 1);
    SetEventSink(&platform::WriteEvent);
    setenv("VORN_EVENTLOG_FILE", event_log_.c_str(), 1);
    platform::MainLoop::Instance().BindToCurrentThread();
  }
  void TearDown() override {
    // Serve what a test left handed over, so nothing leaks into the next.
    platform::MainLoop::Instance().PollOnce();
    unsetenv("MAILSLOT_DIR");
    unsetenv("VORN_EVENTLOG_FILE");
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

  std::string SocketFile(const std::string& name) const { return dir_ + "/" + name; }

  std::string root_;
  std::string dir_;
  std::string event_log_;
};

}  // namespace vorn::testing_support
