/*
 * Tests GetWinLocalTempPath on Linux, where environment names are case-sensitive. "Temp", "TEMP"
 * and "TMPDIR" are read in that order, and "/tmp/" is the final fallback.
 */
#include <gtest/gtest.h>

#include "common/helpers.h"
#include "support/test_system.h"

namespace vorn {
namespace {

// Linux tells "Temp", "TEMP" and "TMPDIR" apart.
TEST(GetWinLocalTempPathTest, ReadsTempTEMPAndTMPDIRInTurn) {
  struct Case {
    const char* temp;
    const char* temp_upper;
    const char* tmpdir;
    const char* expected;
  };
  // The first non-empty variable wins and gains one trailing '/'. An empty value is skipped, just
  // like an unset one.
  static const Case kCases[] = {
      {"/t1", "/t2", "/t3", "/t1/"},
      {"/t1/", nullptr, nullptr, "/t1/"},
      {nullptr, "/t2", "/t3", "/t2/"},
      {nullptr, nullptr, "/t3", "/t3/"},
      {"", "", "/t3/", "/t3/"},  // an empty value counts as unset
      {nullptr, nullptr, nullptr, "/tmp/"},
  };
  for (const Case& c : kCases) {
    test_support::EnvironmentGuard env;
    env.Set("Temp", c.temp);
    env.Set("TEMP", c.temp_upper);
    env.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(GetWinLocalTempPath(), c.expected);
  }
}

}  // namespace
}  // namespace vorn
