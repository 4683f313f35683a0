#include "recording/metrics_body.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

constexpr char kHead[] =
    "# TYPE running gauge\n"
    "# UNIT running gauge\n"
    "# HELP running 1 if yes. \n";
constexpr char kInputHead[] =
    "# TYPE input_in_byte counter\n"
    "# UNIT input_in_byte byte\n"
    "# HELP input_in_byte total input in byte. \n";
constexpr char kRecordHead[] =
    "# TYPE record_in_byte counter\n"
    "# UNIT record_in_byte byte\n"
    "# HELP record_in_byte total recorded in byte. \n";
constexpr char kStreamHead[] =
    "# TYPE stream_active_connections gauge\n"
    "# HELP stream_active_connections total connected user. \n";

TEST(MetricsBodyTest, LinesAndOptionalBlocks) {
  struct Case {
    const char* name;
    MetricsValues values;
    std::string expected;
  };
  const std::string head = kHead;
  const Case cases[] = {
      {"before the first run, protocol 1 with a template",
       {false, 0, 0, false, true, 0},
       head + "running 0\n" + kInputHead + "input_in_byte 0\n" + kStreamHead +
           "stream_active_connections 0\n"},
      {"recording with three streams",
       {true, 123456789012, 123450000000, true, true, 3},
       head + "running 1\n" + kInputHead + "input_in_byte 123456789012\n" + kRecordHead +
           "record_in_byte 123450000000\n" + kStreamHead + "stream_active_connections 3\n"},
      {"recorded UDP output without a stream server",
       {true, 5, 4, true, false, 9},
       head + "running 1\n" + kInputHead + "input_in_byte 5\n" + kRecordHead +
           "record_in_byte 4\n"},
      {"no file and no server",
       {true, 77, 12, false, false, 0},
       head + "running 1\n" + kInputHead + "input_in_byte 77\n"},
      {"negative numbers keep their sign",
       {false, -1, 0, false, true, -2},
       head + "running 0\n" + kInputHead + "input_in_byte -1\n" + kStreamHead +
           "stream_active_connections -2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildMetricsBody(c.values), c.expected) << c.name;
  }
}

TEST(MetricsBodyTest, NoCarriageReturnsAndNoUnitForConnections) {
  const std::string body = BuildMetricsBody({true, 1, 1, true, true, 1});
  EXPECT_EQ(body.find('\r'), std::string::npos);
  EXPECT_EQ(body.find("# UNIT stream_active_connections"), std::string::npos);
  EXPECT_EQ(body.back(), '\n');
  EXPECT_STREQ(kMetricsPath, "/metrics");
  EXPECT_STREQ(kMetricsContentType, "text/plain; charset=utf-8; version=0.0.4");
}

}  // namespace
}  // namespace vorn
