// Drives the built mailslot-listen program as a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ipc/al_mail_slot.h"
#include "mailslot_test_support.h"
#include "support/test_host.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

#ifdef _WIN32
// The build passes the folder of its built programs as VORN_TEST_BIN_DIR.
const std::string kProgram = std::string(VORN_TEST_BIN_DIR) + "\\mailslot-listen.exe";
#else
const std::string kProgram = std::string(VORN_TEST_BIN_DIR) + "/mailslot-listen";
#endif

using Child = test_support::ChildProcess;

class MailslotListenTest : public testing_support::MailslotFixture {
 protected:
  void SetUp() override {
    MailslotFixture::SetUp();
    // Fails early with a clear message, rather than as a child that failed to start.
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
  }

  bool WaitForMailslot(const std::string& name) {
    // The child creates its mailslot some time after it starts, and a message sent before then is
    // lost, since sending to a missing mailslot is silent.
    return PumpUntil([&] { return MailslotExists(name); });
  }
};

TEST_F(MailslotListenTest, PrintsEachMessageAsOneLine) {
  Child child(kProgram, {"Quorvane"});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(WaitForMailslot("Quorvane"));

  TALMailSlot sender;
  sender.SendMessage(".", "Quorvane", "CH1:Started\r\n");
  sender.SendMessage(".", "Quorvane", "CH1:Bitrate\t1200\r\nnot shown");
  // Each printed line is the computer, the user and the first text line joined by tabs. A tab
  // inside the text is printed as is, and later text lines are not printed.
  const std::string prefix = sender.Computer() + "\t" + sender.UserName() + "\t";
  EXPECT_EQ(child.ReadLine(), prefix + "CH1:Started");
  EXPECT_EQ(child.ReadLine(), prefix + "CH1:Bitrate\t1200");
}

TEST_F(MailslotListenTest, EndsCleanlyWhenAskedToStopOrInterrupted) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows console program gets no SIGTERM, and Ctrl+C reaches only "
                  "programs on the same console, which the test's child does not share";
#endif
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupted" : "asked to stop");
    Child child(kProgram, {"Quorvane"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitForMailslot("Quorvane"));
    ASSERT_TRUE(interrupt ? child.Interrupt() : child.RequestStop());
    // Either way the child exits with status 0 and removes its mailslot.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(MailslotExists("Quorvane"));
  }
}

TEST_F(MailslotListenTest, RefusesATakenName) {
  TALMailSlot owner;
  owner.SetMailBox("Taken");
  owner.SetActive(true);
  ASSERT_TRUE(owner.Active());
  Child child(kProgram, {"Taken"});
  ASSERT_TRUE(child.Started());
  // The child exits with status 1 and an explanation on stderr, while the owner keeps its
  // mailslot.
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.Stderr().find("another endpoint owns it"), std::string::npos);
  EXPECT_TRUE(owner.Active());
}

TEST_F(MailslotListenTest, RefusesInvalidNamesAndUsage) {
  // Each case is a bad name (too long, "..", empty) or the wrong number of arguments; every one
  // must end with status 1 and something on stderr.
  std::vector<std::vector<std::string>> cases = {{"123456789"}, {".."}, {""}, {}, {"a", "b"}};
#ifndef _WIN32
  // A socket file name holds no "/"; on Windows "a/b" is a mailslot in the
  // pseudo-folder "a".
  cases.push_back({"a/b"});
#endif
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Child child(kProgram, args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_FALSE(child.Stderr().empty());
  }
}

}  // namespace
}  // namespace vorn
