/*
 * Checks two request helpers with tables. ParseStreamRequest must turn a query and a header number
 * into a kind (live, time-shift or range) plus start, end and format. BuildHttpHeader must write
 * the exact response head for a header number, an optional size and a format. Each row sets one
 * input and checks every output. The query or header number is attached to each failure so the
 * failing row can be found.
 */
#include "streaming/stream_request.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Kind = StreamRequest::Kind;

// The rows expect the following. An empty or missing start gives live, unless end is set. A
// non-empty end taken right after start's value gives a range. The format defaults to MP2T for
// header 0, mp3 for 1 and empty for 2. Only an uppercase %3A is decoded. Names match
// case-sensitively and as a suffix, so "xstart" counts as start.
TEST(ParseStreamRequestTest, DispatchesByTheQuery) {
  static const struct {
    const char* query;
    int32_t http_header;
    Kind kind;
    const char* start;
    const char* end;
    const char* format;
  } kCases[] = {
      {"", 0, Kind::kLive, "", "", "MP2T"},
      {"", 1, Kind::kLive, "", "", "mp3"},
      {"", 2, Kind::kLive, "", "", ""},
      {"format=ts", 0, Kind::kLive, "", "", "MP2T"},
      {"foo=bar&x", 0, Kind::kLive, "", "", "MP2T"},
      {"start=&format=ts", 0, Kind::kLive, "", "", "ts"},
      {"start=2024-03-01T10:00:00", 0, Kind::kTimeShift, "2024-03-01T10:00:00", "", "MP2T"},
      {"start=2024-03-01T10%3A00%3A00", 0, Kind::kTimeShift, "2024-03-01T10:00:00", "", "MP2T"},
      {"start=2024-03-01T10%3a00", 0, Kind::kTimeShift, "2024-03-01T10%3a00", "", "MP2T"},
      {"start=2024-03-01T10:00:00&format=ts&end=2024-03-01T11:00:00", 0, Kind::kTimeShift,
       "2024-03-01T10:00:00", "", "ts"},
      {"end=2024-03-01T11:00&start=2024-03-01T10:00", 0, Kind::kTimeShift, "2024-03-01T10:00", "",
       "MP2T"},
      {"start=2024-03-01T10:00&end=", 0, Kind::kTimeShift, "2024-03-01T10:00", "", "MP2T"},
      {"start=&end=2024-03-01T11:00", 0, Kind::kRange, "", "2024-03-01T11:00", "MP2T"},
      {"start=2024-03-01T10:00&end=2024-03-01T11:00&format=wav", 1, Kind::kRange,
       "2024-03-01T10:00", "2024-03-01T11:00", "wav"},
      {"start=2024-03-01T10:00&end=2024-03-01T11:00", 1, Kind::kRange, "2024-03-01T10:00",
       "2024-03-01T11:00", "mp3"},
      {"start=a&x=1&end=b", 0, Kind::kTimeShift, "a", "", "MP2T"},
      {"Start=a", 0, Kind::kLive, "", "", "MP2T"},
      {"xstart=a&format=f&y", 0, Kind::kTimeShift, "a", "", "f"},
      // Without "&" the value is the whole rest, which is also what the
      // next parameter is looked for in.
      {"start=end=5", 0, Kind::kRange, "end=5", "5", "MP2T"},
  };
  // Every field is checked even after one fails, so a single bad row shows all its differences at
  // once.
  for (const auto& c : kCases) {
    const StreamRequest r = ParseStreamRequest(c.query, c.http_header);
    EXPECT_EQ(r.kind, c.kind) << c.query;
    EXPECT_EQ(r.StartTime, c.start) << c.query;
    EXPECT_EQ(r.EndTime, c.end) << c.query;
    EXPECT_EQ(r.Format_, c.format) << c.query;
  }
}

// The rows expect Content-Type only for a non-empty format, under video/ for header 0 and audio/
// for header 1. They expect a Content-Length line only when a size is given, including zero and
// sizes above 32 bits.
TEST(BuildHttpHeaderTest, WritesTheHeadByteForByte) {
  static const struct {
    int32_t http_header;
    std::optional<int64_t> size;
    const char* format;
    const char* head;
  } kCases[] = {
      {0, std::nullopt, "ts",
       "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
       "cache-control: no-cache\r\n\r\n"},
      {1, std::nullopt, "mp3",
       "HTTP/1.1 200 OK\r\nContent-Type: audio/mp3\r\nConnection: keep-alive\r\n"
       "cache-control: no-cache\r\n\r\n"},
      {1, 0, "wav",
       "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nConnection: keep-alive\r\n"
       "cache-control: no-cache\r\nContent-Length: 0\r\n\r\n"},
      {7, 123456789012, "",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\ncache-control: no-cache\r\n"
       "Content-Length: 123456789012\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BuildHttpHeader(c.http_header, c.size, c.format), c.head) << c.http_header;
  }
}

}  // namespace
}  // namespace vorn
