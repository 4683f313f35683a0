/*
 * Checks that WriteEvent, with VORN_EVENTLOG_FILE naming a file in a fresh temporary folder,
 * creates that file with owner-and-group permissions under any umask and writes the entry's text
 * into it. The fixture sets the variable before each test and removes both the variable and the
 * folder afterwards.
 */
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

class EventLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_eventlog_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    file_ = root_ + "/events.jsonl";
    // The value is set before WriteEvent runs; overwrite 1 replaces any value already in the
    // environment.
    setenv("VORN_EVENTLOG_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VORN_EVENTLOG_FILE");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
  std::string file_;
};

// The file sink is for the owner and its group: never readable by every
// account, whatever the umask lets through.
TEST_F(EventLogFileTest, CreatedForOwnerAndGroupOnly) {
  struct Case {
    mode_t umask_value;
    mode_t expected;
  };
  // Umask 077 narrows the mode to 0600, while 0, 022 and 027 all give 0640, so no bit for other
  // accounts and no group write appear even where the umask would allow them.
  const Case cases[] = {{0, 0640}, {022, 0640}, {027, 0640}, {077, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask_value);
    // The file is removed first so that each case creates it anew and its mode reflects that
    // case's umask.
    fs::remove(file_);
    const mode_t saved = umask(c.umask_value);
    WriteEvent("VORN_T", 0, "one entry");
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"text\":\"one entry\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn::platform
