/*
 * Checks the plain-text metrics body: a running gauge and an input byte counter always, a recorded
 * byte counter only when a file is recorded, and a stream connection gauge only when a stream
 * server exists, each after its header lines. A second overload appends per-output recording disk
 * metrics after those blocks. The path and content type constants fix the endpoint and the text
 * exposition format version it serves.
 */
#include "recording/metrics_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Header blocks as the body must hold them byte for byte, including the space after each HELP
// text.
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
  // The fields are running, input bytes, recorded bytes, whether a file is recorded, whether a
  // stream server runs, and connections; the fourth and fifth choose the optional blocks, so
  // recorded bytes 12 or 9 connections are left out when their flag is false.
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
  // Lines end in LF alone and the body ends with a newline.
  EXPECT_EQ(body.find('\r'), std::string::npos);
  // The connections block has no UNIT line.
  EXPECT_EQ(body.find("# UNIT stream_active_connections"), std::string::npos);
  EXPECT_EQ(body.back(), '\n');
  EXPECT_STREQ(kMetricsPath, "/metrics");
  EXPECT_STREQ(kMetricsContentType, "text/plain; charset=utf-8; version=0.0.4");
}

// The recording disks' metrics follow the four, each name once with its
// HELP and TYPE, one sample per output; an unknown figure leaves its sample
// out, and a name without samples is left out whole.
TEST(MetricsBodyTest, RecordingDisksFollowTheFour) {
  // The same first blocks built without disks; each case must equal them plus the disk tail.
  const MetricsValues values{true, 5, 4, true, false, 0};
  const std::string four = BuildMetricsBody(values);
  struct Case {
    const char* name;
    std::vector<RecordingDiskValues> disks;
    std::string expected_tail;
  };
  // A disk entry is output number, free bytes, size bytes, oldest day and deleted bytes;
  // std::nullopt drops that output's sample, and a metric with no samples loses its HELP and TYPE
  // too, so the last case keeps only the retention counter, whose 0 is still written.
  const Case cases[] = {
      {"none", {}, ""},
      {"two outputs, the second without an oldest day",
       {{1, 1000, 5000, 1796688000, 42}, {3, 7, 8, std::nullopt, 0}},
       "# HELP vorn_recording_disk_free_bytes Bytes free for the recorder on the file system of "
       "the output's recordings.\n"
       "# TYPE vorn_recording_disk_free_bytes gauge\n"
       "vorn_recording_disk_free_bytes{output=\"1\"} 1000\n"
       "vorn_recording_disk_free_bytes{output=\"3\"} 7\n"
       "# HELP vorn_recording_disk_size_bytes Size in bytes of the file system of the output's "
       "recordings.\n"
       "# TYPE vorn_recording_disk_size_bytes gauge\n"
       "vorn_recording_disk_size_bytes{output=\"1\"} 5000\n"
       "vorn_recording_disk_size_bytes{output=\"3\"} 8\n"
       "# HELP vorn_recording_oldest_day_timestamp_seconds Unix time of the start of the oldest "
       "recorded day kept.\n"
       "# TYPE vorn_recording_oldest_day_timestamp_seconds gauge\n"
       "vorn_recording_oldest_day_timestamp_seconds{output=\"1\"} 1796688000\n"
       "# HELP vorn_retention_deleted_bytes_total Bytes of recordings deleted by retention since "
       "the start.\n"
       "# TYPE vorn_retention_deleted_bytes_total counter\n"
       "vorn_retention_deleted_bytes_total{output=\"1\"} 42\n"
       "vorn_retention_deleted_bytes_total{output=\"3\"} 0\n"},
      {"disk unknown, no day",
       {{2, std::nullopt, std::nullopt, std::nullopt, 0}},
       "# HELP vorn_retention_deleted_bytes_total Bytes of recordings deleted by retention since "
       "the start.\n"
       "# TYPE vorn_retention_deleted_bytes_total counter\n"
       "vorn_retention_deleted_bytes_total{output=\"2\"} 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildMetricsBody(values, c.disks), four + c.expected_tail) << c.name;
  }
}

}  // namespace
}  // namespace vorn
