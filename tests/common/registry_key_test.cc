#include "common/registry_key.h"

#include <gtest/gtest.h>

#include <utility>

namespace vorn {
namespace {

TEST(RegistryKeyTest, NameJoinsExecutableWithoutExtensionAndFirstArgument) {
  struct Case {
    const char* exe;
    const char* arg;
    const char* expected;
  };
  static const Case kCases[] = {
      {"Korvane.exe", "OKAL_TV1", "Software\\VORN\\KorvaneOKAL_TV1"},
      {"vorn-recorder", "OKAL_TV1", "Software\\VORN\\vorn-recorderOKAL_TV1"},
      {"vorn-recorder", "-DEBUG", "Software\\VORN\\vorn-recorder-DEBUG"},
      {"a.b.exe", "", "Software\\VORN\\a.b"},
      {"", "X", "Software\\VORN\\X"},
  };
  for (const Case& c : kCases) EXPECT_EQ(RegistryKey::KeyName(c.exe, c.arg), c.expected);
}

TEST(RegistryKeyTest, OpenForProcessUsesTheRunningExecutable) {
  const char* argv[] = {"ignored-name", "OKAL_TV1", "second"};
  RegistryKey key = RegistryKey::OpenForProcess(3, argv);
  EXPECT_EQ(key.Name(), "Software\\VORN\\vorn_common_testsOKAL_TV1");
  EXPECT_TRUE(key.IsOpen());

  const char* alone[] = {"ignored-name"};
  EXPECT_EQ(RegistryKey::OpenForProcess(1, alone).Name(), "Software\\VORN\\vorn_common_tests");
}

TEST(RegistryKeyTest, ClosesOnceAndMovesOwnership) {
  RegistryKey key("Software\\VORN\\x");
  RegistryKey moved(std::move(key));
  EXPECT_FALSE(key.IsOpen());  // NOLINT(bugprone-use-after-move): the state after a move
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Name(), "Software\\VORN\\x");
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

}  // namespace
}  // namespace vorn
