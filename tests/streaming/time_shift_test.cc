#include "streaming/time_shift.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../http/raw_client.h"
#include "common/clock.h"
#include "platform/main_loop.h"
#include "streaming/http_streamer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

constexpr const char* kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
    "cache-control: no-cache\r\n\r\n";
const size_t kHeadSize = std::strlen(kHead);

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Bytes that tell their file and position, so that order and gaps show.
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed * 13) % 251);
  return s;
}

TEST(IndexLine, SplitsAtTheFirstEqualsAndTheFirstColonAfterIt) {
  struct Case {
    const char* line;
    const char* time;
    const char* file;
    int64_t pos;
  };
  const Case cases[] = {
      {"10:00:01=00001.ts:600", "10:00:01", "00001.ts", 600},
      {"10:00:01=00001.ts:3000000000", "10:00:01", "00001.ts", 3000000000LL},
      {"10:00:01=00001.ts:", "10:00:01", "00001.ts", 0},
      {"10:00:01=00001.ts:12ab", "10:00:01", "00001.ts", 0},
      {"10:00:01=a:b:5", "10:00:01", "a", 0},
      {"10:00:01=00001.ts", "10:00:01", "", 0},
      {"01.ts:1880", "", "01.ts", 1880},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    const IndexEntry e = ParseIndexLine(c.line);
    EXPECT_EQ(e.Time, c.time) << c.line;
    EXPECT_EQ(e.FileName, c.file) << c.line;
    EXPECT_EQ(e.Pos, c.pos) << c.line;
    EXPECT_EQ(IndexTimeOf(c.line), c.time) << c.line;
  }
}

TEST(StreamFormat, OnlyFormatsThatStayInTheFolderAreSafe) {
  for (const char* ok : {"MP2T", "ts", "wav", "", "a.b", "x-y"}) {
    EXPECT_TRUE(IsSafeStreamFormat(ok)) << ok;
  }
  for (const char* bad : {"../x", "a/b", "a\\b", "c:d", "..", "x..", "/"}) {
    EXPECT_FALSE(IsSafeStreamFormat(bad)) << bad;
  }
}

TEST(RangeTempFile, NameCarriesTimeTickSerialAndFormat) {
  EXPECT_EQ(RangeTempFileName("/t/VORN/", "2024-03-01T10:30", "ts", 12345, 7),
            "/t/VORN/103012345-7.ts");
  EXPECT_EQ(RangeTempFileName("/t/VORN/", "2024-03-01T10:30:15", "wav", 9, 10),
            "/t/VORN/1030159-10.wav");
  EXPECT_NE(RangeTempFileName("/t/", "2024-03-01T10:30", "ts", 5, 1),
            RangeTempFileName("/t/", "2024-03-01T10:30", "ts", 5, 2));
}

// A real stream server on a free port with the main loop on a thread of its
// own, a recording folder written by the test, and a clock that runs at wall
// speed from a chosen start.
class TimeShiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_timeshift_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    rec_ = dir_ / "rec";
    temp_ = dir_ / "temp";
    std::filesystem::create_directories(rec_);
    std::filesystem::create_directories(temp_);
    const char* old_temp = std::getenv("Temp");
    old_temp_ = old_temp ? old_temp : "";
    ::setenv("Temp", temp_.c_str(), 1);

    SetNow(DateTime::Compose(2024, 3, 2, 12, 0, 0));
    SetClockForTesting([this] {
      const auto elapsed =
          std::chrono::steady_clock::now().time_since_epoch().count() - origin_ticks_.load();
      return DateTime::FromMs(base_ms_.load() +
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::duration(elapsed))
                                  .count());
    });
    loop_thread_ = std::thread([] { platform::MainLoop::Instance().Run(); });
    streamer_ = std::make_unique<TVORN_HttpStreamer>(
        0, "Test TV", 0,
        [this](TVORN_HttpStreamer*, const std::string&, DateTime, std::string& APath) {
          ++get_path_calls_;
          APath = rec_.string() + "/";
        });
    port_ = streamer_->LocalPort();
  }

  void TearDown() override {
    streamer_.reset();
    platform::MainLoop::Instance().Quit();
    loop_thread_.join();
    platform::MainLoop::Instance().Restart();
    SetClockForTesting(nullptr);
    if (old_temp_.empty()) {
      ::unsetenv("Temp");
    } else {
      ::setenv("Temp", old_temp_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }

  // The clock shows `now` at this moment and runs on from there.
  void SetNow(DateTime now) {
    base_ms_ = now.Ms();
    origin_ticks_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(rec_ / name, std::ios::binary) << bytes;
  }
  void WriteIndex(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteFile("index.txt", text);
  }
  void AppendIndex(const std::string& line) {
    std::ofstream(rec_ / "index.txt", std::ios::binary | std::ios::app) << line << "\r\n";
  }

  // Two recording files of 2000 and 1500 bytes and their index, with a
  // change of file at 10:00:04.
  void WriteTsRecording() {
    f1_ = Pattern(2000, 1);
    f2_ = Pattern(1500, 2);
    WriteFile("00001.ts", f1_);
    WriteFile("00002.ts", f2_);
    WriteIndex({"10:00:00=00001.ts:0", "10:00:00=00001.ts:100", "10:00:01=00001.ts:600",
                "10:00:02=00001.ts:1100", "10:00:03=00001.ts:1600", "10:00:04=00002.ts:300",
                "10:00:05=00002.ts:800", "10:00:06=00002.ts:1300"});
  }

  std::unique_ptr<RawClient> Ask(const std::string& query) {
    auto c = std::make_unique<RawClient>(port_);
    c->Send("GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return c;
  }
  testing::Answer Fetch(const std::string& query) { return testing::Parse(Ask(query)->ReadAll()); }

  bool TempFolderEmpty() const {
    const auto vorn = temp_ / "VORN";
    return !std::filesystem::exists(vorn) || std::filesystem::is_empty(vorn);
  }

  std::filesystem::path dir_, rec_, temp_;
  std::string old_temp_;
  std::atomic<int64_t> base_ms_{0};
  std::atomic<int64_t> origin_ticks_{0};
  std::thread loop_thread_;
  std::unique_ptr<TVORN_HttpStreamer> streamer_;
  uint16_t port_ = 0;
  std::atomic<int> get_path_calls_{0};
  std::string f1_, f2_;
};

// --- Range download ------------------------------------------------------------

TEST_F(TimeShiftTest, RangeSendsTheBytesBetweenTheIndexPositions) {
  WriteTsRecording();
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::string body;
  };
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
    EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
    EXPECT_TRUE(TempFolderEmpty());
  }
}

TEST_F(TimeShiftTest, WavRangeKeepsOneHeaderWithLengthsOfTheWhole) {
  const std::string w1 = Pattern(1102, 3);
  const std::string w2 = Pattern(902, 4);
  WriteFile("00001.wav", w1);
  WriteFile("00002.wav", w2);
  WriteIndex({"10:00:00=00001.wav:0", "10:00:01=00001.wav:402", "10:00:02=00001.wav:702",
              "10:00:03=00002.wav:302", "10:00:04=00002.wav:602", "10:00:05=00002.wav:902"});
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
    const size_t total = 102 + c.data.size();
    EXPECT_TRUE(a.HasLine("Content-Length: " + std::to_string(total))) << a.head;
    ASSERT_EQ(a.body.size(), total);
    EXPECT_EQ(le32(a.body, 4), total - 8);
    EXPECT_EQ(le32(a.body, 98), total - 102);
    std::string expected = w1.substr(0, 102) + c.data;
    for (size_t i : {4, 98}) expected.replace(i, 4, a.body.substr(i, 4));
    EXPECT_EQ(a.body, expected);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

TEST_F(TimeShiftTest, RangeWritesNothingWithoutIndexOrMatchOrSafeFormat) {
  WriteTsRecording();
  struct Case {
    const char* name;
    const char* query;
    int get_path_calls;
  };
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
  std::filesystem::remove(rec_ / "index.txt");
  const auto a = Fetch("start=2024-03-01T10:00&end=2024-03-01T12:00");
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  EXPECT_EQ(streamer_->ClientsCounter, 0);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(TimeShiftTest, RangeFailsBeforeSendingWhenTimesOrTempFolderAreBad) {
  WriteTsRecording();
  for (const char* query : {"start=2024-03-01T10:00&end=tomorrow", "start=&end=2024-03-01T10:00",
                            "start=2024-03-01T25:00&end=2024-03-01T10:00"}) {
    const auto a = Fetch(query);
    EXPECT_EQ(a.status, 500) << query;
  }
  // The temporary folder cannot be made under a file.
  std::ofstream(temp_ / "file") << "x";
  ::setenv("Temp", (temp_ / "file").c_str(), 1);
  const auto a = Fetch("start=2024-03-01T10:00:01&end=2024-03-01T10:00:02");
  EXPECT_EQ(a.status, 500);
  EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  EXPECT_EQ(streamer_->ClientsCounter, 0);
}

TEST_F(TimeShiftTest, RangeTempFileGoesWhenTheClientHangsUpMidDownload) {
  const std::string big = Pattern(32 << 20, 5);
  WriteFile("big.ts", big);
  WriteIndex({"10:00:00=big.ts:0", "10:00:01=big.ts:" + std::to_string(big.size())});
  RawClient c(port_, "127.0.0.1", 4096);
  c.Send("GET /?start=2024-03-01T10:00&end=2024-03-01T10:00:01 HTTP/1.1\r\n\r\n");
  const std::string first = c.Read(kHeadSize + 4096, 10s);
  ASSERT_NE(first.find("Content-Length: " + std::to_string(big.size())), std::string::npos);
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  EXPECT_FALSE(TempFolderEmpty());
  c.Close();
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  EXPECT_TRUE(WaitFor([&] { return TempFolderEmpty(); }));
}

TEST_F(TimeShiftTest, ConcurrentRangesOfTheSameStartEachGetTheirOwnFile) {
  WriteTsRecording();
  constexpr int kClients = 8;
  std::vector<std::string> bodies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      bodies[static_cast<size_t>(i)] =
          Fetch("start=2024-03-01T10:00:02&end=2024-03-01T10:00:05").body;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& body : bodies) EXPECT_EQ(body, f1_.substr(1100) + f2_.substr(0, 1300));
  EXPECT_TRUE(TempFolderEmpty());
}

// --- Index search while the recorder writes --------------------------------------

TEST_F(TimeShiftTest, SearchWaitsForTheLineTheRecorderIsAboutToWrite) {
  WriteTsRecording();
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 7));
  std::thread recorder([this] {
    std::this_thread::sleep_for(300ms);
    AppendIndex("10:00:07=00002.ts:1400");
    std::this_thread::sleep_for(600ms);
    AppendIndex("10:00:08=00002.ts:1450\r\n10:00:09=00002.ts:1480\r\n10:00:10=00002.ts:1500");
  });
  const auto a = Fetch("start=2024-03-01T10:00:08&end=2024-03-01T10:00:09");
  recorder.join();
  EXPECT_TRUE(a.HasLine("Content-Length: 50")) << a.head;
  EXPECT_EQ(a.body, f2_.substr(1450, 50));
}

TEST_F(TimeShiftTest, SearchGivesUpWhenTodaysIndexStopsGrowing) {
  WriteTsRecording();
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 7));
  const auto start = std::chrono::steady_clock::now();
  const auto a = Fetch("start=2024-03-01T10:30&end=2024-03-01T11:00");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(a.HasLine("Content-Type: video/MP2T"));
  EXPECT_GE(waited, 3s);
  EXPECT_LE(waited, 30s);
}

// --- Time-shift ------------------------------------------------------------------

TEST_F(TimeShiftTest, TimeShiftWithoutIndexOrSafeFormatSendsTheHeadOnly) {
  struct Case {
    const char* name;
    const char* query;
    int get_path_calls;
  };
  const Case cases[] = {
      {"no index", "start=2024-03-01T10:00", 1},
      {"format with a separator", "start=2024-03-01T10:00&format=a/b", 0},
      {"format with a backslash", "start=2024-03-01T10:00&format=a\\b", 0},
      {"format climbing up", "start=2024-03-01T10:00&format=..", 0},
      {"start that does not convert", "start=2024-03-01T10:0x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get_path_calls_ = 0;
    auto client = Ask(c.query);
    EXPECT_EQ(client->ReadAll(), kHead);
    EXPECT_TRUE(client->PeerClosed());
    EXPECT_EQ(get_path_calls_, c.get_path_calls);
  }
  EXPECT_EQ(streamer_->ClientsCounter, 0);
}

TEST_F(TimeShiftTest, TimeShiftPlaysFromTheMatchPacedBehindTheClock) {
  WriteTsRecording();
  // Nine seconds after the start: playback runs seven seconds behind.
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 10));
  const auto asked = std::chrono::steady_clock::now();
  auto c = Ask("start=2024-03-01T10:00:01");
  // Paced by 10:00:02, which is old enough: up to 10:00:03's position.
  std::string got = c->Read(kHeadSize + 1000, 5s);
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  // 10:00:04 is due one second after the request; then 00001.ts's rest.
  got += c->Read(kHeadSize + 1400 - got.size(), 5s);
  EXPECT_EQ(got, kHead + f1_.substr(600));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);
  // 10:00:06 paces the next turn, which finds no further line: the end.
  EXPECT_EQ(c->ReadAll(10s), "");
  EXPECT_TRUE(c->PeerClosed());
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
}

TEST_F(TimeShiftTest, TimeShiftFollowsTheGrowingRecordingAcrossFiles) {
  // 100 bytes a second; 00001.ts holds 10:00:00 to 10:00:07, and the recorder
  // goes on in 00002.ts from 10:00:08.
  f1_ = Pattern(800, 1);
  f2_ = Pattern(400, 2);
  WriteFile("00001.ts", f1_);
  std::vector<std::string> lines;
  for (int s = 0; s <= 7; ++s) {
    lines.push_back("10:00:0" + std::to_string(s) + "=00001.ts:" + std::to_string(s * 100 + 100));
  }
  WriteIndex(lines);
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 8));
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    std::this_thread::sleep_for(100ms);
    for (int s = 8; s <= 11 && !stop; ++s) {
      const size_t size = static_cast<size_t>(s - 7) * 100;
      std::ofstream(rec_ / "00002.ts", std::ios::binary | std::ios::app)
          << f2_.substr(size - 100, 100);
      AppendIndex(std::string(s < 10 ? "10:00:0" : "10:00:") + std::to_string(s) +
                  "=00002.ts:" + std::to_string(size));
      std::this_thread::sleep_for(1s);
    }
  });
  // Six seconds back: paced four seconds behind, so the index stays ahead.
  auto c = Ask("start=2024-03-01T10:00:02");
  const std::string expected = std::string(kHead) + f1_.substr(300) + f2_.substr(0, 300);
  const std::string got = c->Read(expected.size(), 15s);
  stop = true;
  recorder.join();
  EXPECT_EQ(got, expected);
}

TEST_F(TimeShiftTest, TimeShiftEndsAtMidnight) {
  std::vector<std::string> lines;
  for (int s = 40; s <= 59; ++s) {
    lines.push_back("23:59:" + std::to_string(s) + "=00001.ts:" + std::to_string((s - 40) * 100));
  }
  WriteFile("00001.ts", Pattern(2000, 1));
  WriteIndex(lines);
  SetNow(DateTime::Compose(2024, 3, 1, 23, 59, 58, 500));
  const auto asked = std::chrono::steady_clock::now();
  auto c = Ask("start=2024-03-01T23:59:45");
  const std::string got = c->ReadAll(10s);
  EXPECT_TRUE(c->PeerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
  // Played up to the line of 23:59:49 or 23:59:51, never to the end.
  ASSERT_GT(got.size(), kHeadSize);
  EXPECT_LE(got.size() - kHeadSize, 600u);
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
}

TEST_F(TimeShiftTest, TimeShiftOnAnotherDayOfTheMonthSendsTheHeadOnly) {
  WriteTsRecording();
  SetNow(DateTime::Compose(2024, 3, 2, 10, 0, 0));
  auto c = Ask("start=2024-03-01T10:00:01");
  EXPECT_EQ(c->ReadAll(), kHead);
  EXPECT_TRUE(c->PeerClosed());
}

TEST_F(TimeShiftTest, WithoutMatchEveryClientHearsTheWholeClipEveryHalfSecond) {
  WriteTsRecording();
  const std::string clip = "ID3-BEEP-CLIP";
  streamer_->msBeep.assign(clip.begin(), clip.end());
  auto a = Ask("start=2024-03-01T11:00");
  auto b = Ask("start=2024-03-01T11:00");
  const size_t want = kHeadSize + 3 * clip.size();
  for (RawClient* client : {a.get(), b.get()}) {
    const std::string got = client->Read(want, 5s);
    ASSERT_GE(got.size(), want);
    EXPECT_EQ(got.substr(0, kHeadSize), kHead);
    std::string clips;
    while (clips.size() < got.size() - kHeadSize) clips += clip;
    EXPECT_EQ(got.substr(kHeadSize), clips);
  }
  EXPECT_EQ(streamer_->ClientsCounter, 0);
  a->Close();
  b->Close();
}

TEST_F(TimeShiftTest, ForceCloseEndsEveryWaitingStream) {
  WriteTsRecording();
  struct Case {
    const char* name;
    DateTime now;
    const char* query;
    bool today_growing;
  };
  // None of them would end within seconds by itself.
  const Case cases[] = {
      {"beep loop", DateTime::Compose(2024, 3, 2, 10, 0, 0), "start=2024-03-01T10:30", false},
      {"playback paced far ahead", DateTime::Compose(2024, 3, 1, 9, 59, 50),
       "start=2024-03-01T10:00:01", false},
      {"search waiting for the recorder", DateTime::Compose(2024, 3, 1, 10, 0, 7),
       "start=2024-03-01T10:30&end=2024-03-01T11:00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetNow(c.now);
    streamer_->ForceClose = false;
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
      for (int i = 0; c.today_growing && !stop; ++i) {
        AppendIndex("10:00:07=00002.ts:" + std::to_string(1300 + i));
        std::this_thread::sleep_for(200ms);
      }
    });
    auto client = Ask(c.query);
    std::this_thread::sleep_for(700ms);
    streamer_->ForceClose = true;
    const auto asked = std::chrono::steady_clock::now();
    client->ReadAll(5s);
    EXPECT_TRUE(client->PeerClosed());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
    stop = true;
    recorder.join();
    EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  }
}

}  // namespace
}  // namespace vorn
