/*
 * Exercises archive range downloads end to end through a live stream server, and directly through
 * IndexCursor, PlanRange and RangePlan. Each test writes recording files and an index.txt of
 * "time=file:offset" lines into the fixture's folder. It then either sends raw HTTP requests with
 * start=, end= and optional format= values, or walks the index itself to build a plan. Expected
 * bodies are cut from the pattern bytes the fixture wrote, so a wrong offset or file order shows
 * as a mismatch. Many tests also wait for the server's client count to fall back to zero and check
 * that no temporary file remains.
 */
#include "streaming/range_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "recorded_stream_fixture.h"
#include "support/test_host.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using namespace recorded_stream_testing;
using testing::RawClient;

class RangeDownloadTest : public RecordingFolderTest {
 protected:
  // Unlike Fetch, this takes the method and extra header lines. Each line in headers must end in
  // \r\n, because the blank line that closes the request is appended right after them.
  testing::Answer Send(const std::string& method, const std::string& query,
                       const std::string& headers) {
    RawClient c(port_);
    c.Send(method + " /?" + query + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    return testing::Parse(c.ReadAll());
  }
  // The name is looked up after a line break, so the status line can never match and the lookup is
  // case-sensitive. An absent header yields an empty string.
  static std::string HeaderValue(const testing::Answer& a, const std::string& name) {
    const size_t at = a.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // This skips the \r\n before the name and the ": " after it, 4 bytes in all. For "ETag" found
    // at 20, the value starts at 20 + 4 + 4 = 28.
    const size_t from = at + name.size() + 4;
    return a.head.substr(from, a.head.find("\r\n", from) - from);
  }
};

// --- Range download ------------------------------------------------------------

TEST_F(RangeDownloadTest, RangeSendsTheBytesBetweenTheIndexPositions) {
  WriteTsRecording();
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::string body;
  };
  // Each range runs from the first index line at or after start to the first line later than end.
  // From 10:00:02 (offset 1100) to 10:00:05, the end line is 10:00:06 at 1300 of 00002.ts, giving
  // 900 + 1300 bytes, because a new file is read from byte 0 rather than from its line's offset
  // 300. An end at or before the matched time, or on another day, gives an empty 200 answer. Past
  // the last line the range stops at that line's offset, unless the match is that line itself,
  // which sends the rest of its file.
  const Case cases[] = {
      {"within one file", "2024-03-01T10:00:01", "2024-03-01T10:00:02", f1_.substr(600, 1000)},
      {"across a change of file", "2024-03-01T10:00:02", "2024-03-01T10:00:05",
       f1_.substr(1100) + f2_.substr(0, 1300)},
      {"end in the second a new file starts", "2024-03-01T10:00:02", "2024-03-01T10:00:04",
       f1_.substr(1100) + f2_.substr(0, 800)},
      {"end not later than the match", "2024-03-01T10:00:03", "2024-03-01T10:00:03", ""},
      {"start before the first line", "2024-03-01T09:00", "2024-03-01T10:00:01",
       f1_.substr(0, 1100)},
      {"end on the next day", "2024-03-01T10:00:02", "2024-03-02T09:00:00", ""},
      {"start on the last line", "2024-03-01T10:00:06", "2024-03-01T10:00:59", f2_.substr(1300)},
      {"end after the last line", "2024-03-01T10:00:05", "2024-03-01T10:00:59",
       f2_.substr(800, 500)},
      {"escaped colons", "2024-03-01T10%3A00%3A01", "2024-03-01T10%3A00%3A02",
       f1_.substr(600, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Fetch(std::string("start=") + c.start + "&end=" + c.end);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.HasLine("Content-Length: " + std::to_string(c.body.size()))) << a.head;
    EXPECT_TRUE(a.HasLine("Content-Type: video/MP2T"));
    EXPECT_EQ(a.body, c.body);
    // The download counts as a client until its stream ends, so the count is polled rather than
    // read once.
    EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// Both WAV files begin with a 102-byte header. A range sends the first file's header once and
// skips that header in each following file, as the 00002.wav span starting at byte 102 shows.
TEST_F(RangeDownloadTest, WavRangeKeepsOneHeaderWithLengthsOfTheWhole) {
  const std::string w1 = Pattern(1102, 3);
  const std::string w2 = Pattern(902, 4);
  WriteFile("00001.wav", w1);
  WriteFile("00002.wav", w2);
  WriteIndex({"10:00:00=00001.wav:0", "10:00:01=00001.wav:402", "10:00:02=00001.wav:702",
              "10:00:03=00002.wav:302", "10:00:04=00002.wav:602", "10:00:05=00002.wav:902"});
  // Reads a little-endian 32-bit field: the loop starts with the highest byte at at+3 and shifts
  // each earlier byte in below it.
  auto le32 = [](const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
  };
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::string data;
  };
  const Case cases[] = {
      {"across a change of file", "10:00:01", "10:00:04", w1.substr(402) + w2.substr(102)},
      {"empty range is the header alone", "10:00:02", "10:00:01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Fetch(std::string("start=2024-03-01T") + c.start + "&end=2024-03-01T" + c.end +
                         "&format=WAV");
    // The body is the 102-byte header plus the data: 102 + 700 + 800 = 1602 across the file
    // change, and 102 for the empty range.
    const size_t total = 102 + c.data.size();
    EXPECT_TRUE(a.HasLine("Content-Length: " + std::to_string(total))) << a.head;
    ASSERT_EQ(a.body.size(), total);
    // The RIFF size at offset 4 counts every byte after its own field (1602 - 8 = 1594), and the
    // data size at 98 counts the data alone (1500). Both must therefore differ from the values in
    // 00001.wav's own header.
    EXPECT_EQ(le32(a.body, 4), total - 8);
    EXPECT_EQ(le32(a.body, 98), total - 102);
    std::string expected = w1.substr(0, 102) + c.data;
    // The two length fields were checked above, so they are copied from the answer here; the rest
    // must match 00001.wav's header byte for byte.
    for (size_t i : {4, 98}) expected.replace(i, 4, a.body.substr(i, 4));
    EXPECT_EQ(a.body, expected);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

TEST_F(RangeDownloadTest, RangeWritesNothingWithoutIndexOrMatchOrSafeFormat) {
  WriteTsRecording();
  struct Case {
    const char* name;
    const char* query;
    int get_path_calls;
  };
  // get_path_calls counts how often the server asks for the recording folder. The fixture's clock
  // is a day later than 2024-03-01, so that day is past: with no line after 11:00 the folder is
  // asked for once and nothing is found. A format holding a separator or a colon is turned down
  // before the folder is asked for.
  const Case cases[] = {
      {"no match on a past day", "start=2024-03-01T11:00&end=2024-03-01T12:00", 1},
      {"format with a separator", "start=2024-03-01T10:00&end=2024-03-01T12:00&format=../x", 0},
      {"format with a colon", "start=2024-03-01T10:00&end=2024-03-01T12:00&format=c:x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get_path_calls_ = 0;
    const auto a = Fetch(c.query);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T")) << a.head;
    EXPECT_EQ(get_path_calls_, c.get_path_calls);
  }
  // With no index at all the range is turned down too, and no client stays counted.
  std::filesystem::remove(rec_ / "index.txt");
  const auto a = Fetch("start=2024-03-01T10:00&end=2024-03-01T12:00");
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  EXPECT_EQ(streamer_->ClientsCounter, 0);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RangeDownloadTest, RangeFailsBeforeSendingWhenTimesDoNotConvert) {
  WriteTsRecording();
  // A word, an empty start and hour 25 cannot be converted to times, so each gives a 500 answer
  // and no stream.
  for (const char* query : {"start=2024-03-01T10:00&end=tomorrow", "start=&end=2024-03-01T10:00",
                            "start=2024-03-01T25:00&end=2024-03-01T10:00"}) {
    const auto a = Fetch(query);
    EXPECT_EQ(a.status, 500) << query;
    EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  }
  EXPECT_EQ(streamer_->ClientsCounter, 0);
}

// The time text of start= or end= never takes part in a path: one that is
// not a time of day finds nothing, and the folder is not even asked for.
TEST_F(RangeDownloadTest, TimeTextsThatAreNoTimesOfDayFindNothing) {
  WriteTsRecording();
  // The first three put separators and .. into the time text. The last has a start that decodes to
  // a valid time but an end with four decimal digits, so one bad value is enough to stop before
  // the folder is asked for.
  for (const char* query : {"start=2024-03-01T/../../../x/10:00:01&end=2024-03-01T10:00:05",
                            "start=2024-03-01T10:00:01&end=2024-03-01T/../../x/10:00:05",
                            "start=2024-03-01T10:00:01/..&end=2024-03-01T10:00:05",
                            "start=2024-03-01T10%3A00%3A01&end=2024-03-01T10:00:05.1234"}) {
    SCOPED_TRACE(query);
    get_path_calls_ = 0;
    const auto a = Fetch(query);
    EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T")) << a.head;
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(get_path_calls_, 0);
  }
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RangeDownloadTest, ErrorAnswersNameNoPath) {
  WriteTsRecording();
  std::filesystem::remove(rec_ / "index.txt");
  // index.txt is replaced by a link that names itself, so opening it fails. The 500 body must then
  // report the failure without showing the folder or any path delimiter.
  if (!test_support::MakeSymbolicLink("index.txt", (rec_ / "index.txt").string())) {
    GTEST_SKIP() << "no symbolic links can be made here (Wine makes none; Windows needs the right "
                    "to) (an index that links to itself)";
  }
  const auto a = Fetch("start=2024-03-01T10:00:01&end=2024-03-01T10:00:02");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body.find(rec_.string()), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find(platform::kPathDelim), std::string::npos) << a.body;
}

// The head goes out with the length before the body; the files of the
// range are open by then, so deleting the day's folder (retention) does
// not shorten the body.
TEST_F(RangeDownloadTest, BodyKeepsItsLengthWhenTheFolderGoesMidDownload) {
  // Two 12 MiB files make the body far larger than what the client reads before the folder is
  // deleted, so the deletion happens while most of the body is still to be read.
  const std::string a1 = Pattern(12 << 20, 5);
  const std::string a2 = Pattern(12 << 20, 6);
  WriteFile("a1.ts", a1);
  WriteFile("a2.ts", a2);
  // The 10:00:01 line points at offset 100 of a2.ts, but a change of file reads from byte 0. The
  // 10:00:03 line at a2's size ends the range at that file's end, so the whole body is a1 + a2.
  WriteIndex({"10:00:00=a1.ts:0", "10:00:01=a2.ts:100",
              "10:00:02=a2.ts:" + std::to_string(a2.size()),
              "10:00:03=a2.ts:" + std::to_string(a2.size())});
  RawClient c(port_, "127.0.0.1", 4096);
  c.Send("GET /?start=2024-03-01T10:00&end=2024-03-01T10:00:02 HTTP/1.1\r\n\r\n");
  // Only the head and the first 64 body bytes are read, which is enough to see the Content-Length
  // the server fixed before streaming.
  std::string got = c.Read(kHeadSize + 64, 10s);
  const std::string expected = a1 + a2;
  ASSERT_NE(got.find("Content-Length: " + std::to_string(expected.size())), std::string::npos)
      << got.substr(0, 200);
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  std::error_code removed;
  // The error is kept in an error code rather than thrown, so that the Wine case below can allow a
  // failed delete.
  std::filesystem::remove_all(rec_, removed);
  // Wine keeps a deleted file's name until its last handle closes (Windows
  // with POSIX delete semantics and Linux free it at once), so the folder
  // stays there until the download ends; the files go all the same.
  EXPECT_TRUE(!removed || test_support::UnderWine()) << removed.message();
  // The rest must still arrive in full: the files were opened when the head went out, so deleting
  // them does not cut the body short.
  got += c.ReadAll(60s);
  const auto a = testing::Parse(got);
  EXPECT_TRUE(a.body == expected) << a.body.size() << " of " << expected.size();
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RangeDownloadTest, ClientHangingUpMidDownloadEndsTheStream) {
  const std::string big = Pattern(32 << 20, 5);
  WriteFile("big.ts", big);
  WriteIndex({"10:00:00=big.ts:0", "10:00:01=big.ts:" + std::to_string(big.size())});
  RawClient c(port_, "127.0.0.1", 4096);
  c.Send("GET /?start=2024-03-01T10:00&end=2024-03-01T10:00:01 HTTP/1.1\r\n\r\n");
  // Reads the head and part of the 32 MiB body, so that streaming has surely begun before the
  // client hangs up.
  const std::string first = c.Read(kHeadSize + 4096, 10s);
  ASSERT_NE(first.find("Content-Length: " + std::to_string(big.size())), std::string::npos);
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  // Closing mid-body must end the server's stream: its client count falls to zero and no temporary
  // file remains.
  c.Close();
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RangeDownloadTest, ConcurrentRangesOfTheSameStartEachGetTheWholeRange) {
  WriteTsRecording();
  constexpr int kClients = 8;
  std::vector<std::string> bodies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of bodies, so the vector needs no lock. All eight
      // must get the same 2200 bytes that a single request gets.
      bodies[static_cast<size_t>(i)] =
          Fetch("start=2024-03-01T10:00:02&end=2024-03-01T10:00:05").body;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& body : bodies) EXPECT_EQ(body, f1_.substr(1100) + f2_.substr(0, 1300));
  EXPECT_TRUE(TempFolderEmpty());
}

// --- The length worked out from the index ---------------------------------------

// The plan's length and bytes are what the range sends, worked out from the
// index alone; growing tells whether the index ended before the range did.
TEST_F(RangeDownloadTest, PlanHoldsTheSpansTheIndexGives) {
  WriteTsRecording();
  // A third file from 10:00:07.
  const std::string f3 = Pattern(700, 7);
  WriteFile("00003.ts", f3);
  AppendIndex("10:00:07=00003.ts:200");
  AppendIndex("10:00:08=00003.ts:600");
  AppendIndex("10:00:09=00003.ts:700");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::string bytes;
    bool growing;
  };
  // 00003.ts joins at 10:00:07 but is read from byte 0. So 10:00:06 to 10:00:07 takes 200 bytes of
  // 00002.ts from 1300, plus 600 bytes of 00003.ts up to the 10:00:08 line. Past the last line,
  // the plan stops at the 10:00:09 offset 700, which is the file's end, and is marked growing.
  const Case cases[] = {
      {"within one file", "10:00:01", "10:00:02", f1_.substr(600, 1000), false},
      {"across a change of file", "10:00:02", "10:00:05", f1_.substr(1100) + f2_.substr(0, 1300),
       false},
      {"end in the second a new file starts", "10:00:06", "10:00:07",
       f2_.substr(1300) + f3.substr(0, 600), false},
      {"end after the last line", "10:00:08", "10:00:59", f3.substr(600), true},
      {"empty", "10:00:03", "10:00:03", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = IndexCursor::Open(rec_.string() + "/");
    ASSERT_NE(index, nullptr);
    std::string line;
    IndexEntry first;
    while (index->Next(line)) {
      first = ParseIndexLine(line);
      // Times are zero-padded HH:MM:SS, so comparing the texts orders them as times. The loop
      // leaves first on the first line at or after from, and leaves the cursor just past that
      // line; PlanRange is given both.
      if (first.Time >= c.from) break;
    }
    // The stop flag is never set here, so planning always runs to its end.
    const std::atomic<bool> stop{false};
    const RangePlan plan = PlanRange(*index, rec_.string() + "/", first, c.to, false, false, stop);
    EXPECT_EQ(plan.Length(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(plan.growing, c.growing);
    std::string got;
    plan.Read(0, plan.Length(), got);
    EXPECT_TRUE(got == c.bytes);
    // A read from offset 1 with length - 2 checks that reads starting and ending inside spans cut
    // the right bytes. The empty plan skips this check.
    if (plan.Length() > 3) {
      plan.Read(1, plan.Length() - 2, got);
      EXPECT_TRUE(got == c.bytes.substr(1, c.bytes.size() - 2));
    }
  }
}

// With a key frame start the spans begin at the start point found for the
// first line's position; the end is the same either way.
TEST_F(RangeDownloadTest, PlanStartsAtTheKeyFrameAroundTheFirstPosition) {
  WriteGopRecording();
  // Offsets are counted in 188-byte transport packets, so at(10) is byte 1880.
  const auto at = [](int packet) { return static_cast<size_t>(packet) * 188; };
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::string keyframe;
    std::string exact;
  };
  // With key frames on, the start moves back to the start point at or before the first line's
  // packet: packet 3 goes to 0, and packets 10 and 13 go to 8. 00002.ts has no start point before
  // packet 8, so a start at packet 2 moves forward to 8, leaving one packet before the 10:00:08
  // line at 9. A start at 0 whose range ends at packet 5 gives nothing.
  const Case cases[] = {
      {"mid first GOP", "10:00:01", "10:00:02", f1_.substr(0, at(10)), f1_.substr(at(3), at(7))},
      {"mid second GOP to the file's end", "10:00:03", "10:00:04", f1_.substr(at(8)),
       f1_.substr(at(10))},
      {"across a change of file", "10:00:04", "10:00:05", f1_.substr(at(8)) + f2_.substr(0, at(2)),
       f1_.substr(at(13)) + f2_.substr(0, at(2))},
      {"a file's first key frame after the position", "10:00:06", "10:00:07",
       f2_.substr(at(8), at(1)), f2_.substr(at(2), at(7))},
      {"the first key frame after the range's end", "10:00:05", "10:00:06", "",
       f2_.substr(0, at(5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tags[2];
    for (const bool keyframe : {true, false}) {
      auto index = IndexCursor::Open(rec_.string() + "/");
      ASSERT_NE(index, nullptr);
      std::string line;
      IndexEntry first;
      while (index->Next(line) && (first = ParseIndexLine(line)).Time < c.from) {
      }
      const std::atomic<bool> stop{false};
      const RangePlan plan =
          PlanRange(*index, rec_.string() + "/", first, c.to, false, keyframe, stop);
      const std::string& want = keyframe ? c.keyframe : c.exact;
      EXPECT_EQ(plan.Length(), static_cast<int64_t>(want.size())) << keyframe;
      std::string got;
      plan.Read(0, plan.Length(), got);
      EXPECT_TRUE(got == want) << keyframe;
      // The bool indexes tags: 0 for the exact plan, 1 for the key frame plan.
      tags[keyframe] = plan.ETag();
    }
    // The two plans differ in their bytes, so their tags must differ too.
    EXPECT_NE(tags[0], tags[1]);
  }
}

// The stream server starts at a key frame unless set to the exact positions.
TEST_F(RangeDownloadTest, TheServerStartsRangesAsItsArchiveStartSays) {
  WriteGopRecording();
  const std::string query = "start=2024-03-01T10:00:01&end=2024-03-01T10:00:02";
  const auto keyframe = Fetch(query);
  EXPECT_TRUE(keyframe.HasLine("Content-Length: " + std::to_string(10 * 188))) << keyframe.head;
  EXPECT_TRUE(keyframe.body == f1_.substr(0, 10 * 188));
  // The server's default follows the key frame plan and sends packets 0 to 9. After
  // SetArchiveStart(false), the same query sends packets 3 to 9.
  streamer_->SetArchiveStart(false);
  const auto exact = Fetch(query);
  EXPECT_TRUE(exact.HasLine("Content-Length: " + std::to_string(7 * 188))) << exact.head;
  EXPECT_TRUE(exact.body == f1_.substr(3 * 188, 7 * 188));
}

TEST_F(RangeDownloadTest, PlanEndsAtAFileThatCannotBeOpened) {
  WriteTsRecording();
  // With 00002.ts gone, the range from 10:00:02 ends where 00001.ts ends, after 900 bytes, even
  // though the index runs on to 10:00:05.
  std::filesystem::remove(rec_ / "00002.ts");
  auto index = IndexCursor::Open(rec_.string() + "/");
  std::string line;
  IndexEntry first;
  while (index->Next(line) && (first = ParseIndexLine(line)).Time < "10:00:02") {
  }
  const std::atomic<bool> stop{false};
  const RangePlan plan =
      PlanRange(*index, rec_.string() + "/", first, "10:00:05", false, false, stop);
  std::string got;
  plan.Read(0, plan.Length(), got);
  EXPECT_EQ(got, f1_.substr(1100));
}

// --- Resumable downloads ----------------------------------------------------------

TEST_F(RangeDownloadTest, SingleRangeGetsItsSliceAndOthersTheWholeAnswer) {
  WriteTsRecording();
  const std::string query = "start=2024-03-01T10:00:02&end=2024-03-01T10:00:05";
  const std::string whole = f1_.substr(1100) + f2_.substr(0, 1300);
  const std::string size = std::to_string(whole.size());
  const auto plain = Send("GET", query, "");
  ASSERT_EQ(plain.body, whole);
  // A one-byte range is asked for only to read the ETag from a 206 head.
  const auto first = Send("GET", query, "Range: bytes=0-0\r\n");
  const std::string etag = HeaderValue(first, "ETag");
  ASSERT_EQ(etag.size(), 18u) << first.head;
  struct Case {
    const char* name;
    std::string headers;
    int status;
    std::string content_range;  // "" for a whole answer
    std::string body;
  };
  // The whole is 900 bytes of 00001.ts and 1300 of 00002.ts, 2200 in all, so 850-949 spans the
  // file change, and open or overlong ends are clipped to 2199. A start at 2200 or an empty suffix
  // cannot be met and gives 416. Several ranges, another unit, a reversed range or a non-matching
  // If-Range fall back to the whole 200 answer.
  const Case cases[] = {
      {"first to last", "Range: bytes=10-19\r\n", 206, "bytes 10-19/" + size, whole.substr(10, 10)},
      {"across the change of file", "Range: bytes=850-949\r\n", 206, "bytes 850-949/" + size,
       whole.substr(850, 100)},
      {"open end", "Range: bytes=2000-\r\n", 206, "bytes 2000-2199/" + size, whole.substr(2000)},
      {"last beyond the end", "Range: bytes=2190-99999\r\n", 206, "bytes 2190-2199/" + size,
       whole.substr(2190)},
      {"suffix", "Range: bytes=-50\r\n", 206, "bytes 2150-2199/" + size, whole.substr(2150)},
      {"suffix longer than the whole", "Range: bytes=-5000\r\n", 206, "bytes 0-2199/" + size,
       whole},
      {"matching If-Range", "Range: bytes=10-19\r\nIf-Range: " + etag + "\r\n", 206,
       "bytes 10-19/" + size, whole.substr(10, 10)},
      {"start at the end", "Range: bytes=2200-\r\n", 416, "bytes */" + size, ""},
      {"empty suffix", "Range: bytes=-0\r\n", 416, "bytes */" + size, ""},
      {"several ranges", "Range: bytes=0-9,20-29\r\n", 200, "", whole},
      {"other unit", "Range: items=0-9\r\n", 200, "", whole},
      {"malformed", "Range: bytes=9-1\r\n", 200, "", whole},
      {"If-Range of another content", "Range: bytes=10-19\r\nIf-Range: \"0\"\r\n", 200, "", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Send("GET", query, c.headers);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_EQ(a.body, c.body);
    if (c.content_range.empty()) {
      // Byte for byte the answer without a Range header.
      EXPECT_EQ(a.head, plain.head);
      continue;
    }
    // For 206 and 416 each header is checked on its own; a 416 carries Content-Length 0 and an
    // empty body.
    EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")), c.status == 206
                                                         ? "HTTP/1.1 206 Partial Content"
                                                         : "HTTP/1.1 416 Range Not Satisfiable");
    EXPECT_EQ(HeaderValue(a, "Content-Range"), c.content_range);
    EXPECT_EQ(HeaderValue(a, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(HeaderValue(a, "ETag"), etag);
    EXPECT_TRUE(a.HasLine("Accept-Ranges: bytes"));
    EXPECT_TRUE(a.HasLine("Content-Type: video/MP2T"));
    EXPECT_TRUE(a.HasLine("cache-control: no-cache"));
  }
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
}

TEST_F(RangeDownloadTest, TheTagChangesWithTheRangeAndAGrowingRangeHasNone) {
  WriteTsRecording();
  auto tag = [&](const std::string& query) {
    return HeaderValue(Send("GET", query, "Range: bytes=0-0\r\n"), "ETag");
  };
  // The tag follows the plan: the same query gives the same tag, and moving either end changes it.
  const std::string a = tag("start=2024-03-01T10:00:02&end=2024-03-01T10:00:05");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(tag("start=2024-03-01T10:00:02&end=2024-03-01T10:00:05"), a);
  EXPECT_NE(tag("start=2024-03-01T10:00:02&end=2024-03-01T10:00:04"), a);
  EXPECT_NE(tag("start=2024-03-01T10:00:03&end=2024-03-01T10:00:05"), a);
  // The end lies after the last indexed second: the whole, as without Range.
  const std::string growing = "start=2024-03-01T10:00:05&end=2024-03-01T10:00:59";
  const auto plain = Send("GET", growing, "");
  const auto ranged = Send("GET", growing, "Range: bytes=0-9\r\n");
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.head, plain.head);
  EXPECT_EQ(ranged.body, f2_.substr(800, 500));
}

TEST_F(RangeDownloadTest, WavSliceOfTheHeaderCarriesTheLengthsOfTheWhole) {
  const std::string w1 = Pattern(1102, 3);
  const std::string w2 = Pattern(902, 4);
  WriteFile("00001.wav", w1);
  WriteFile("00002.wav", w2);
  WriteIndex({"10:00:00=00001.wav:0", "10:00:01=00001.wav:402", "10:00:02=00001.wav:702",
              "10:00:03=00002.wav:302", "10:00:04=00002.wav:602", "10:00:05=00002.wav:902"});
  const std::string query = "start=2024-03-01T10:00:01&end=2024-03-01T10:00:04&format=wav";
  const auto whole = Send("GET", query, "");
  ASSERT_EQ(whole.body.size(), 102 + 700 + 800u);
  // The slices cover the RIFF size field at 4 to 7, the data size at 98 to 101 together with the
  // first data bytes, and the tail up to byte 1601. Each must carry the lengths of the whole
  // 1602-byte answer.
  for (const char* range : {"0-7", "96-110", "700-1601"}) {
    SCOPED_TRACE(range);
    const auto a = Send("GET", query, std::string("Range: bytes=") + range + "\r\n");
    // stoll stops at the '-', so it reads the first number; the second number is parsed from after
    // the dash.
    const int64_t from = std::stoll(range);
    const int64_t to = std::stoll(std::string(range).substr(std::string(range).find('-') + 1));
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body,
              whole.body.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)));
  }
}

TEST_F(RangeDownloadTest, HeadSendsTheHeadAlone) {
  WriteTsRecording();
  const std::string query = "start=2024-03-01T10:00:02&end=2024-03-01T10:00:05";
  const auto get = Send("GET", query, "");
  const auto head = Send("HEAD", query, "");
  // HEAD must give the same head as GET, Content-Length included, but no body. With bytes=5-9 it
  // gives the 206 head of a 5-byte slice.
  EXPECT_EQ(head.head, get.head);
  EXPECT_EQ(head.body, "");
  const auto partial = Send("HEAD", query, "Range: bytes=5-9\r\n");
  EXPECT_EQ(partial.status, 206);
  EXPECT_TRUE(partial.HasLine("Content-Length: 5"));
  EXPECT_EQ(partial.body, "");
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
}

// --- Index search while the recorder writes --------------------------------------

TEST_F(RangeDownloadTest, SearchWaitsForTheLineTheRecorderIsAboutToWrite) {
  WriteTsRecording();
  // The clock reads 10:00:07 on the day asked for, so a start that is not yet in the index may
  // still be written.
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 7));
  std::thread recorder([this] {
    std::this_thread::sleep_for(300ms);
    AppendIndex("10:00:07=00002.ts:1400");
    std::this_thread::sleep_for(600ms);
    AppendIndex("10:00:08=00002.ts:1450\r\n10:00:09=00002.ts:1480\r\n10:00:10=00002.ts:1500");
  });
  const auto a = Fetch("start=2024-03-01T10:00:08&end=2024-03-01T10:00:09");
  recorder.join();
  // The range runs from 10:00:08 at 1450 to the 10:00:10 line at 1500 of 00002.ts: 50 bytes.
  EXPECT_TRUE(a.HasLine("Content-Length: 50")) << a.head;
  EXPECT_EQ(a.body, f2_.substr(1450, 50));
}

TEST_F(RangeDownloadTest, SearchGivesUpWhenTodaysIndexStopsGrowing) {
  WriteTsRecording();
  // It is today again, but no line at or after 10:30 ever comes. The bounds require the server to
  // wait at least 3 s and to give up with an empty answer within 30 s.
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 7));
  const auto start = std::chrono::steady_clock::now();
  const auto a = Fetch("start=2024-03-01T10:30&end=2024-03-01T11:00");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  EXPECT_GE(waited, 3s);
  EXPECT_LE(waited, 30s);
}

}  // namespace
}  // namespace vorn
