#include <gtest/gtest.h>

#include "common/helpers.h"
#include "platform/file_system.h"
#include "support/test_system.h"

namespace vorn {
namespace {

// Windows' environment ignores the letter case of names, so "Temp" and "TEMP"
// are one variable; without it the system's own folder (GetTempPathW) is used.
TEST(GetWinLocalTempPathTest, ReadsTempThenTMPDIR) {
  struct Case {
    const char* temp;
    const char* tmpdir;
    const char* expected;  // nullptr: the system's temporary folder
  };
  static const Case kCases[] = {
      {"C:\\t1", "C:\\t3", "C:\\t1\\"},
      {"C:\\t1\\", nullptr, "C:\\t1\\"},
      {nullptr, "C:\\t3", "C:\\t3\\"},
      {"", "C:\\t3\\", "C:\\t3\\"},  // an empty value counts as unset
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    test_support::EnvironmentGuard env;
    env.Set("TEMP", c.temp);
    env.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(GetWinLocalTempPath(), c.expected ? c.expected : platform::DefaultTempFolder());
  }
  EXPECT_FALSE(platform::DefaultTempFolder().empty());
  EXPECT_EQ(platform::DefaultTempFolder().back(), '\\');
}

}  // namespace
}  // namespace vorn
