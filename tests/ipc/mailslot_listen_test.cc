// Drives the built mailslot-listen program as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ipc/al_mail_slot.h"
#include "mailslot_test_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kProgram = std::string(VORN_TEST_BIN_DIR) + "/mailslot-listen";

// A child with its stdout and stderr on pipes; killed if a test leaves it.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    // Built before the fork: the child of a threaded process may only make
    // async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }
  void Signal(int sig) { kill(pid_, sig); }

  // One line of stdout without its "\n"; "" after the time is up.
  std::string ReadLine(milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const size_t nl = out_text_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(out_, &out_text_, left)) return "";
    }
  }

  // Exit status, or -1 when it has not ended in time or died by a signal.
  int Wait(milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
  }

  std::string Stderr() {
    std::string text;
    while (ReadSome(err_, &text, milliseconds(200))) {
    }
    return text;
  }

 private:
  static bool ReadSome(int fd, std::string* into, milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::string out_text_;
};

class MailslotListenTest : public testing_support::MailslotFixture {
 protected:
  void SetUp() override {
    MailslotFixture::SetUp();
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
  }

  bool WaitForSocket(const std::string& name) {
    return PumpUntil([&] { return fs::exists(SocketFile(name)); });
  }
};

TEST_F(MailslotListenTest, PrintsEachMessageAndEndsCleanlyOnSignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Child child({"Quorvane"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitForSocket("Quorvane"));

    TALMailSlot sender;
    sender.SendMessage(".", "Quorvane", "CH1:Started\r\n");
    sender.SendMessage(".", "Quorvane", "CH1:Bitrate\t1200\r\nnot shown");
    const std::string prefix = sender.Computer() + "\t" + sender.UserName() + "\t";
    EXPECT_EQ(child.ReadLine(), prefix + "CH1:Started");
    EXPECT_EQ(child.ReadLine(), prefix + "CH1:Bitrate\t1200");

    child.Signal(sig);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(fs::exists(SocketFile("Quorvane")));
  }
}

TEST_F(MailslotListenTest, RefusesATakenName) {
  TALMailSlot owner;
  owner.SetMailBox("Taken");
  owner.SetActive(true);
  ASSERT_TRUE(owner.Active());
  Child child({"Taken"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.Stderr().find("another endpoint owns it"), std::string::npos);
  EXPECT_TRUE(owner.Active());
}

TEST_F(MailslotListenTest, RefusesInvalidNamesAndUsage) {
  const std::vector<std::vector<std::string>> cases = {{"123456789"}, {"a/b"}, {".."},
                                                       {""},          {},      {"a", "b"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Child child(args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_FALSE(child.Stderr().empty());
  }
}

}  // namespace
}  // namespace vorn
