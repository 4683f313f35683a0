/*
 * Drives IndexWriter under a fake clock and checks the exact text of the index.txt it keeps in a
 * day's channel folder. Each line is time, equals sign, file name, colon, position and CR LF;
 * within a run a call writes only when the clock second has changed and the position has moved on
 * in the same file or the file has changed. OpenOutput repeats the order an output uses for a new
 * file: FileStarted, a write at position 0, then RunStarted, whose next call is swallowed. Other
 * tests cover the index of a new folder, the flush count, the lock against a second writer, and
 * failures to open, to write or to take back a cut line, each logged once per stretch of failures
 * while WriteErrors counts every failed call.
 */
#include "recording/index_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "common/log_event.h"
#include "recording/recording_file.h"
#include "recording_test_support.h"

namespace vorn {
namespace {

using testing::EventLogCapture;
using testing::FakeClock;
using testing::FileSizeLimit;
using testing::Opened;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Skip message where a per-process file size limit cannot be set, so a full disk cannot be faked.
constexpr char kNoFileSizeLimit[] =
    "this system has no per-process file size limit to make writes fail as on a full disk";

class IndexWriterTest : public ::testing::Test {
 protected:
  // The folder is named for the same day the fake clock starts on.
  std::string Folder() const { return dir_.Path() + "2024-05-01/TV/"; }
  std::string File(const std::string& name) const { return Folder() + name; }
  std::string Index() const { return ReadWholeFile(Folder() + "index.txt"); }
  // Moves the fake clock to a time on that day; ms defaults to 0.
  void At(int hour, int minute, int second, int ms = 0) {
    clock_.Set(2024, 5, 1, hour, minute, second, ms);
  }
  // What output 1's open does for a new file.
  void OpenOutput(const std::string& file) {
    // The position 0 line is written at the second of the open; RunStarted afterwards makes the
    // next call a no-op.
    index_.FileStarted();
    index_.WriteIndex(file, 0);
    index_.RunStarted();
  }

  TempDir dir_;
  EventLogCapture events_;
  FakeClock clock_{DateTime::Compose(2024, 5, 1, 10, 0, 0)};
  IndexWriter index_;

  void SetUp() override { std::filesystem::create_directories(Folder()); }
};

TEST_F(IndexWriterTest, ExampleOfOneRunLineForLine) {
  const std::string f = File("00001.ts");
  At(10, 0, 0, 200);
  OpenOutput(f);
  const struct {
    int second, ms;
    int64_t position;
  } writes[] = {{0, 300, 1880}, {0, 500, 3760}, {0, 800, 5640}, {1, 100, 7520}};
  for (const auto& w : writes) {
    At(10, 0, w.second, w.ms);
    index_.WriteIndex(f, w.position);
  }
  // 1880 is swallowed by the first write after RunStarted; 3760 is still written in 10:00:00, the
  // second of the open line; 5640 at 0.800 shares 3760's second and gives nothing; 7520 is in a
  // new second.
  EXPECT_EQ(Index(),
            "10:00:00=00001.ts:0\r\n"
            "10:00:00=00001.ts:3760\r\n"
            "10:00:01=00001.ts:7520\r\n");
  // These give the last line's time, the full file path as passed in, and its position, while the
  // line itself holds only the file name.
  EXPECT_EQ(index_.LastRecordTime(), "10:00:01");
  EXPECT_EQ(index_.LastRecordFile(), f);
  EXPECT_EQ(index_.LastRecordPos(), 7520);
}

// Each call is made one second after the one before unless it says "same".
TEST_F(IndexWriterTest, WhenALineIsWritten) {
  struct Step {
    bool next_second;
    const char* file;
    int64_t position;
    const char* expected_line;  // empty: nothing written
  };
  // Row by row: a new second with a new position writes; a repeat within the second, a step back
  // or an unmoved position writes nothing; a different file writes even with a lower position, but
  // not within the same second.
  const Step steps[] = {
      {true, "00001.ts", 100, "10:00:01=00001.ts:100\r\n"},
      {false, "00001.ts", 200, ""},  // same second
      {true, "00001.ts", 100, ""},   // position went back in the same file
      {true, "00001.ts", 100, ""},   // position did not move
      {true, "00001.ts", 101, "10:00:04=00001.ts:101\r\n"},
      {true, "00002.ts", 50, "10:00:05=00002.ts:50\r\n"},  // another file, lower position
      {false, "00003.ts", 10, ""},                         // another file, same second
  };
  // The second counts up only on next_second rows; expected grows by each row's line and the whole
  // file is compared after every call, so a stray line shows at once.
  int second = 0;
  std::string expected;
  for (const Step& s : steps) {
    if (s.next_second) ++second;
    At(10, 0, second, 500);
    index_.WriteIndex(File(s.file), s.position);
    expected += s.expected_line;
    EXPECT_EQ(Index(), expected) << s.file << " at " << s.position << ", second " << second;
  }
}

TEST_F(IndexWriterTest, FirstWriteSwallowsOneCallWithoutOpening) {
  // RunStarted with no index open still sets the flag.
  index_.RunStarted();
  EXPECT_TRUE(index_.firstWrite());
  // The swallowed call neither writes nor creates index.txt.
  index_.WriteIndex(File("00001.ts"), 1880);
  EXPECT_FALSE(index_.firstWrite());
  EXPECT_FALSE(index_.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(Folder() + "index.txt"));
  At(10, 0, 1);
  index_.WriteIndex(File("00001.ts"), 3760);
  // The next call opens the index and writes its first line.
  EXPECT_EQ(Index(), "10:00:01=00001.ts:3760\r\n");
}

TEST_F(IndexWriterTest, RestartOnTheSameDayAppends) {
  // An earlier run of the day left two lines; the new run's lines go after them.
  WriteWholeFile(Folder() + "index.txt", "09:00:00=00001.ts:0\r\n09:00:01=00001.ts:188\r\n");
  At(11, 0, 0);
  OpenOutput(File("00002.ts"));
  At(11, 0, 1);
  index_.WriteIndex(File("00002.ts"), 188);  // swallowed by firstWrite
  At(11, 0, 2);
  index_.WriteIndex(File("00002.ts"), 376);
  EXPECT_EQ(Index(),
            "09:00:00=00001.ts:0\r\n09:00:01=00001.ts:188\r\n"
            "11:00:00=00002.ts:0\r\n11:00:02=00002.ts:376\r\n");
}

TEST_F(IndexWriterTest, NewFolderGetsItsIndexAtTheFirstCall) {
  const std::string next_day = dir_.Path() + "2024-05-02/TV/";
  std::filesystem::create_directories(next_day);
  // The clock is still at the fixture's 10:00:00, so this call writes the first folder's line.
  index_.WriteIndex(File("00001.ts"), 10);
  // Same second: no line, but the new folder's index is opened already.
  index_.WriteIndex(next_day + "00001.ts", 20);
  // IndexFile follows the folder of the last file passed, though that call wrote nothing.
  EXPECT_EQ(index_.IndexFile(), next_day + "index.txt");
  EXPECT_TRUE(std::filesystem::exists(next_day + "index.txt"));
  EXPECT_EQ(ReadWholeFile(next_day + "index.txt"), "");
  EXPECT_EQ(Index(), "10:00:00=00001.ts:10\r\n");
}

TEST_F(IndexWriterTest, EveryTenthLineFlushesAndRestartsTheCount) {
  const std::string other = dir_.Path() + "other/";
  std::filesystem::create_directories(other);
  // Each line gets its own second so every call writes.
  for (int line = 1; line <= 23; ++line) {
    At(10, 0, line);
    // The count runs on across folders.
    index_.WriteIndex((line > 12 ? other : Folder()) + "00001.ts", line * 100);
    EXPECT_EQ(index_.IndexWriteCount(), line % 10) << "after line " << line;
  }
}

TEST_F(IndexWriterTest, TheIndexIsLockedAgainstASecondWriter) {
  index_.WriteIndex(File("00001.ts"), 10);
  std::error_code ec;
  // While the writer holds the index, a second append open of the same file gets nothing.
  EXPECT_EQ(Opened(RecordingFile::OpenForAppend(Folder() + "index.txt"), ec), nullptr);
  index_.CloseIndex();
  EXPECT_FALSE(index_.IsOpen());
  // CloseIndex releases the lock.
  EXPECT_NE(Opened(RecordingFile::OpenForAppend(Folder() + "index.txt"), ec), nullptr);
}

TEST_F(IndexWriterTest, UnopenableIndexIsReportedOnceAndRecovers) {
  // Another writer holds the index.
  std::error_code ec;
  // This handle holds the lock, so every open by the writer fails.
  auto other = Opened(RecordingFile::OpenForAppend(Folder() + "index.txt"), ec);
  ASSERT_NE(other, nullptr);
  for (int s = 0; s < 5; ++s) {
    At(10, 0, s);
    index_.WriteIndex(File("00001.ts"), 100 + s);
  }
  EXPECT_FALSE(index_.IsOpen()) << "a failed open leaves no stream behind";
  // Five failed seconds give one error event naming the index path.
  EXPECT_EQ(events_.Count(kEventError, "Error on write index : " + Folder() + "index.txt"), 1);
  EXPECT_EQ(index_.WriteErrors(), 5) << "every failed try counts";
  // Releasing the lock ends the stretch; the next write succeeds and logs one recovery event.
  other.reset();

  At(10, 0, 10);
  index_.WriteIndex(File("00001.ts"), 200);
  EXPECT_EQ(Index(), "10:00:10=00001.ts:200\r\n");
  EXPECT_EQ(events_.Count(kEventInformation, "Index written again : "), 1);

  // A second episode is reported again.
  index_.CloseIndex();
  std::filesystem::remove(Folder() + "index.txt");
  // A directory in the index's place starts a new stretch of failed opens: the error events go
  // from 1 to 2 and WriteErrors from 5 to 7 for the two calls.
  std::filesystem::create_directory(Folder() + "index.txt");
  At(10, 0, 11);
  index_.WriteIndex(File("00001.ts"), 300);
  At(10, 0, 12);
  index_.WriteIndex(File("00001.ts"), 400);
  EXPECT_EQ(events_.Count(kEventError, "Error on write index : "), 2);
  EXPECT_EQ(index_.WriteErrors(), 7);
}

// A full disk cuts a line short; the piece is taken back so that the lines
// that follow stay whole.
TEST_F(IndexWriterTest, FullDiskLeavesOnlyWholeLines) {
  // Large enough that the limit does not touch the event log's file.
  std::string old_lines;
  while (old_lines.size() < 64 * 1024) old_lines += "09:00:00=00001.ts:0\r\n";
  WriteWholeFile(Folder() + "index.txt", old_lines);
  {
    FileSizeLimit limit(static_cast<int64_t>(old_lines.size()) + 5);
    if (!limit.Active()) GTEST_SKIP() << kNoFileSizeLimit;
    At(10, 0, 1);
    // Both calls hit the limit; each cut piece is taken back, and the two failures form one
    // stretch.
    index_.WriteIndex(File("00001.ts"), 1000);
    At(10, 0, 2);
    index_.WriteIndex(File("00001.ts"), 2000);
  }
  // Only the old lines remain: no cut piece was left behind.
  EXPECT_EQ(Index(), old_lines);
  EXPECT_EQ(events_.Count(kEventError, "Error on write index : "), 1);
  EXPECT_EQ(events_.Count(kEventError, "Error on truncate index : "), 0)
      << "the piece was taken back";
  EXPECT_EQ(index_.LastRecordTime(), "10:00:02") << "a failed second is not tried again";
  EXPECT_EQ(index_.WriteErrors(), 2);
  // With the limit gone the next second writes normally.
  At(10, 0, 3);
  index_.WriteIndex(File("00001.ts"), 3000);
  EXPECT_EQ(Index(), old_lines + "10:00:03=00001.ts:3000\r\n");
  EXPECT_EQ(events_.Count(kEventInformation, "Index written again : "), 1);
}

// An index that refuses both the line and taking the piece back (a device
// here) says so in the log, once per failing stretch like the write error.
TEST_F(IndexWriterTest, PieceThatCannotBeTakenBackIsReported) {
  // AlwaysFullFile is empty where no such device exists; through the link both the write and
  // taking back the piece fail.
  const std::string always_full = test_support::AlwaysFullFile();
  if (always_full.empty()) GTEST_SKIP() << "no device that refuses every byte as a full disk";
  if (!test_support::MakeSymbolicLink(always_full, Folder() + "index.txt")) {
    GTEST_SKIP() << "no symbolic links can be made here (Wine makes none; Windows needs the right "
                    "to) (an index that leads to the device)";
  }
  for (int second = 1; second <= 3; ++second) {
    At(10, 0, second);
    index_.WriteIndex(File("00001.ts"), second * 1000);
  }
  // Three failing seconds: one write error and one truncate error naming the index path, with all
  // three counted.
  EXPECT_EQ(events_.Count(kEventError, "Error on write index : "), 1);
  EXPECT_EQ(events_.Count(kEventError, "Error on truncate index : " + Folder() + "index.txt ("), 1);
  EXPECT_EQ(index_.WriteErrors(), 3);
}

// The service's stop closes the index while the encoder's thread writes it.
TEST_F(IndexWriterTest, CloseWhileWritingKeepsLinesWhole) {
  // The fake clock counts seconds on by itself, so that every call writes.
  std::atomic<int64_t> ticks{0};
  const DateTime base = DateTime::Compose(2024, 5, 1, 0, 0, 0);
  // Each clock read moves on one second, wrapping within the day, so every WriteIndex call sees a
  // new second and writes.
  SetClockForTesting([&] { return base.AddSeconds(ticks.fetch_add(1) % 86400); });
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  // The writer thread stops at position 1999 or when told; calls holds the last position passed.
  std::thread writer([&] {
    for (int64_t pos = 1; !stop && pos < 2000; ++pos) {
      index_.WriteIndex(File("00001.ts"), pos);
      calls = pos;
    }
  });
  // The main thread closes the index over and over until 300 calls are made, so closes land while
  // writes are in progress.
  while (calls < 300) {
    index_.CloseIndex();
    std::this_thread::yield();
  }
  stop = true;
  writer.join();
  // An empty function clears the clock hook set above.
  SetClockForTesting({});
  const std::string text = Index();
  ASSERT_FALSE(text.empty());
  // The file must end on a line end: no close left a cut line.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::regex line_form(R"(\d\d:\d\d:\d\d=00001\.ts:\d+)");
  size_t lines = 0;
  // Splits the text at each CR LF; each piece must match the writer's line form.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    EXPECT_TRUE(std::regex_match(text.substr(at, end - at), line_form))
        << text.substr(at, end - at);
    ++lines;
  }
  // More than one line shows writes kept landing across the closes.
  EXPECT_GT(lines, 1u);
}

}  // namespace
}  // namespace vorn
