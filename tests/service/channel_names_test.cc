/*
 * Checks how DeriveChannelNames turns command-line arguments into a space-joined name, an
 * underscore-joined name and a display name prefixed with VORN_, and which service names
 * IsValidServiceName accepts.
 */
#include "service/channel_names.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ChannelNamesTest, DerivesNamesFromArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string sec, srv, display;
  };
  // A leading -DEBUG, in exactly that case, is dropped and OKAL_TV1 takes its place. Empty
  // arguments are skipped, only the first five count, and no arguments give empty names.
  const Case cases[] = {
      {{"OKAL", "TV1"}, "OKAL TV1", "OKAL_TV1", "VORN_OKAL_TV1"},
      {{"-DEBUG"}, "OKAL_TV1", "OKAL_TV1", "VORN_OKAL_TV1"},
      {{"-DEBUG", "News"}, "OKAL_TV1 News", "OKAL_TV1_News", "VORN_OKAL_TV1_News"},
      {{"-debug"}, "-debug", "-debug", "VORN_-debug"},
      {{"A", "", "B"}, "A B", "A_B", "VORN_A_B"},
      {{"A", "2", "3", "4", "5", "6"}, "A 2 3 4 5", "A_2_3_4_5", "VORN_A_2_3_4_5"},
      {{}, "", "", "VORN_"},
  };
  for (const Case& c : cases) {
    const ChannelNames n = DeriveChannelNames(c.args);
    EXPECT_EQ(n.MySec, c.sec);
    EXPECT_EQ(n.MySRV, c.srv);
    EXPECT_EQ(n.DisplayName, c.display);
  }
}

TEST(ChannelNamesTest, ServiceNameRule) {
  struct Case {
    const char* name;
    bool valid;
  };
  // A valid name is empty, or starts with a letter of any script or an underscore and goes on with
  // letters, digits and underscores. A leading digit, a hyphen, dot, colon, space, slash or stray
  // byte makes it invalid.
  const Case cases[] = {
      {"", true},          {"OKAL_TV1", true},  {"_x", true},        {"TV3_News", true},
      {"1TV", false},      {"-debug", false},   {"a-b", false},      {"a.b", false},
      {"a:b", false},      {"کانال_۳", true},   {"Канал1", true},    {"a b", false},
      {"a/b", false},      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidServiceName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace vorn
