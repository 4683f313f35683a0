/*
 * Tests time-shift streaming from a recording folder through a running stream server, using the
 * RecordingFolderTest fixture. Each test writes index and data files, fixes the clock and sends a
 * query. It then reads what the client receives and checks when the connection closes. The cases
 * cover rejecting unsafe formats, sending only the head when there is nothing to play, pacing
 * playback behind the clock, following a recording that grows into its next file, stopping at
 * midnight, looping the beep clip when no line matches, and ending every waiting stream through
 * ForceClose.
 */
#include "streaming/time_shift.h"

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

#include "recorded_stream_fixture.h"
#include "streaming/recorded_stream.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using namespace recorded_stream_testing;
using testing::RawClient;

// Adds nothing to RecordingFolderTest; the separate name only groups these tests.
class TimeShiftTest : public RecordingFolderTest {};

// Formats with a slash, a backslash, a colon or ".." anywhere are rejected. Single dots, dashes
// and the empty format are accepted.
TEST(StreamFormat, OnlyFormatsThatStayInTheFolderAreSafe) {
  for (const char* ok : {"MP2T", "ts", "wav", "", "a.b", "x-y"}) {
    EXPECT_TRUE(IsSafeStreamFormat(ok)) << ok;
  }
  for (const char* bad : {"../x", "a/b", "a\\b", "c:d", "..", "x..", "/"}) {
    EXPECT_FALSE(IsSafeStreamFormat(bad)) << bad;
  }
}

// --- Time-shift ------------------------------------------------------------------

TEST_F(TimeShiftTest, TimeShiftWithoutIndexOrSafeFormatSendsTheHeadOnly) {
  struct Case {
    const char* name;
    const char* query;
    // An unsafe format is refused before the folder's path is asked for, so that case expects 0
    // calls. A missing index still asks once.
    int get_path_calls;
  };
  const Case cases[] = {
      {"no index", "start=2024-03-01T10:00", 1},
      {"format with a separator", "start=2024-03-01T10:00&format=a/b", 0},
      {"format with a backslash", "start=2024-03-01T10:00&format=a\\b", 0},
      {"format climbing up", "start=2024-03-01T10:00&format=..", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get_path_calls_ = 0;
    auto client = Ask(c.query);
    // Only the head arrives, then the server closes the connection.
    EXPECT_EQ(client->ReadAll(), kHead);
    EXPECT_TRUE(client->PeerClosed());
    EXPECT_EQ(get_path_calls_, c.get_path_calls);
  }
  // None of these requests leaves a client counted once it has ended.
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
  // While the first part is being sent, the stream counts as one client.
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  // 10:00:04 is due one second after the request; then 00001.ts's rest.
  got += c->Read(kHeadSize + 1400 - got.size(), 5s);
  EXPECT_EQ(got, kHead + f1_.substr(600));
  // The remaining bytes can only arrive after the 10:00:04 line is due, about a second after the
  // request.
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
  // Line s points at s*100+100. For example, 10:00:02 points at 300, so playback from that line
  // starts at byte 300 of f1_.
  for (int s = 0; s <= 7; ++s) {
    lines.push_back("10:00:0" + std::to_string(s) + "=00001.ts:" + std::to_string(s * 100 + 100));
  }
  WriteIndex(lines);
  SetNow(DateTime::Compose(2024, 3, 1, 10, 0, 8));
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    std::this_thread::sleep_for(100ms);
    for (int s = 8; s <= 11 && !stop; ++s) {
      // For s = 8 to 11 the file grows to 100, 200, 300, then 400 bytes. Each step appends the
      // next 100 bytes of f2_ and an index line naming the new end.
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
  // The stream starts at f1_'s 10:00:02 offset of 300 and goes on into 00002.ts. It stops after
  // the 300 bytes the recorder adds in its first three seconds.
  const std::string expected = std::string(kHead) + f1_.substr(300) + f2_.substr(0, 300);
  const std::string got = c->Read(expected.size(), 15s);
  // Set before the join so the recorder stops early once the data has been read.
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
  // The full 14 seconds up to 23:59:59 would take longer than this limit, so the stream must have
  // ended at midnight.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
  // Played up to the line of 23:59:49 or 23:59:51, never to the end.
  ASSERT_GT(got.size(), kHeadSize);
  // From offset 500, the 23:59:51 line at 1100 bounds the data at 600 bytes.
  EXPECT_LE(got.size() - kHeadSize, 600u);
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
}

TEST_F(TimeShiftTest, TimeShiftOnAnotherDayOfTheMonthSendsTheHeadOnly) {
  WriteTsRecording();
  // The clock is on the 2nd while the start asks for the 1st, so only the head is sent.
  SetNow(DateTime::Compose(2024, 3, 2, 10, 0, 0));
  auto c = Ask("start=2024-03-01T10:00:01");
  EXPECT_EQ(c->ReadAll(), kHead);
  EXPECT_TRUE(c->PeerClosed());
}

// A start whose time text is no time of day is a start that finds nothing:
// the clip, and the folder is not even asked for.
TEST_F(TimeShiftTest, WithoutMatchEveryClientHearsTheWholeClipEveryHalfSecond) {
  WriteTsRecording();
  const std::string clip = "ID3-BEEP-CLIP";
  streamer_->msBeep.assign(clip.begin(), clip.end());
  struct Case {
    const char* query;
    int get_path_calls;
  };
  // Only the well-formed 11:00, which finds no line, asks for the path, once per client. The
  // malformed times never do.
  const Case cases[] = {{"start=2024-03-01T11:00", 2},
                        {"start=2024-03-01T/../../../x/10:00:01", 0},
                        {"start=2024-03-01T10:0x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    get_path_calls_ = 0;
    auto a = Ask(c.query);
    auto b = Ask(c.query);
    // The head plus at least three clips, read from each of two clients at once.
    const size_t want = kHeadSize + 3 * clip.size();
    for (RawClient* client : {a.get(), b.get()}) {
      const std::string got = client->Read(want, 5s);
      ASSERT_GE(got.size(), want);
      EXPECT_EQ(got.substr(0, kHeadSize), kHead);
      std::string clips;
      while (clips.size() < got.size() - kHeadSize) clips += clip;
      EXPECT_EQ(got.substr(kHeadSize), clips);
    }
    // Clients hearing the beep loop are not counted in ClientsCounter.
    EXPECT_EQ(streamer_->ClientsCounter, 0);
    EXPECT_EQ(get_path_calls_, c.get_path_calls);
    a->Close();
    b->Close();
  }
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
    // Cleared per case, since the previous case left it set.
    streamer_->ForceClose = false;
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
      // Only the growing case runs this loop. It appends a 10:00:07 line every 200 ms with a
      // rising offset, so today's index keeps changing while the search waits.
      for (int i = 0; c.today_growing && !stop; ++i) {
        AppendIndex("10:00:07=00002.ts:" + std::to_string(1300 + i));
        std::this_thread::sleep_for(200ms);
      }
    });
    auto client = Ask(c.query);
    // Gives the stream time to reach its waiting state before ForceClose is set.
    std::this_thread::sleep_for(700ms);
    streamer_->ForceClose = true;
    const auto asked = std::chrono::steady_clock::now();
    client->ReadAll(5s);
    EXPECT_TRUE(client->PeerClosed());
    // Closing must follow ForceClose within seconds, even though no case would end by itself that
    // soon.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
    stop = true;
    recorder.join();
    EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  }
}

}  // namespace
}  // namespace vorn
