/*
 * Tests OutputAdapter, which takes encoder chunks for one output, writes them into recording files
 * cut by hour or minute under a path template, and hands them to the output's live sink. The
 * output made primary through MakePrimary also writes index.txt lines, adds to the recording and
 * input counters, and on Close ends the run through its callback and clears the listed sinks.
 * Every test sets the fake clock with At before Open or Write, because the cut and the index lines
 * depend on the time at each call. Results are checked on disk, where the template #Date/#TVName/
 * expands to 2024-05-01/TV3_News/.
 */
#include "recording/output_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log_event.h"
#include "output_adapter_fixture.h"
#include "recording/input_counter.h"
#include "recording_test_support.h"

namespace vorn {
namespace {

using testing::EventLogCapture;
using testing::FakeClock;
using testing::FakeLiveSink;
using testing::FileSizeLimit;
using testing::kChunk;
using testing::Native;
using testing::Opened;
using testing::OutputAdapterTest;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

TEST_F(OutputAdapterTest, IndexOfTheFirstSecondsLineForLine) {
  auto maa = Primary();
  At(10, 0, 0, 200);
  ASSERT_TRUE(maa->Open());
  // In mode "H", Open sets the sink's HM to the hour, here 10 at 10:00:00.200.
  EXPECT_EQ(sink1_.HM, 10);
  for (const auto& [second, ms] : {std::pair{0, 300}, {0, 500}, {0, 800}, {1, 100}}) {
    At(10, 0, second, ms);
    EXPECT_EQ(WriteChunk(*maa), kChunk);
  }
  // The open writes the line at offset 0 and the first write adds no line. Each later line carries
  // the file size after its chunk: 3760 after the write at .500 (two chunks) and 7520 after the
  // write at 1.100 (four chunks). The write at .800 adds no line.
  EXPECT_EQ(ReadWholeFile(Folder() + "index.txt"),
            "10:00:00=00001.ts:0\r\n"
            "10:00:00=00001.ts:3760\r\n"
            "10:00:01=00001.ts:7520\r\n");
  // All four chunks, 4 × 1880 = 7520 bytes, reach the file, the recording counter and the input
  // counter alike.
  EXPECT_EQ(std::filesystem::file_size(Folder() + "00001.ts"), 7520u);
  EXPECT_EQ(rec_counter_.load(), 7520);
  EXPECT_EQ(InputDelta(), 7520);
  EXPECT_EQ(sink1_.chunks, 4);
  EXPECT_TRUE(maa->HasFile());
}

// The muxer's marks go with the chunks to the live clients; the recording
// and the index do not see them.
TEST_F(OutputAdapterTest, MarksReachTheLiveClientsAndLeaveTheRecordingAlone) {
  auto maa = Primary();
  At(10, 0, 0, 200);
  ASSERT_TRUE(maa->Open());
  // kUnmarked is included, so the test shows it is passed through like the other marks and not
  // dropped.
  const std::vector<ChunkMark> marks = {ChunkMark::kHeader, ChunkMark::kStartPoint,
                                        ChunkMark::kData, ChunkMark::kUnmarked};
  for (size_t i = 0; i < marks.size(); ++i) {
    At(10, 0, static_cast<int>(i), 300);
    chunk_.assign(kChunk, 0x47);
    EXPECT_EQ(maa->Write(chunk_.data(), kChunk, marks[i]), kChunk);
  }
  // The sink receives each mark in the order written.
  EXPECT_EQ(sink1_.marks, marks);
  // Here each write after the first is in a new second, and each gets a line at the file size
  // after it: 3760, 5640 and 7520. The marks do not change the index.
  EXPECT_EQ(ReadWholeFile(Folder() + "index.txt"),
            "10:00:00=00001.ts:0\r\n"
            "10:00:01=00001.ts:3760\r\n"
            "10:00:02=00001.ts:5640\r\n"
            "10:00:03=00001.ts:7520\r\n");
  EXPECT_EQ(std::filesystem::file_size(Folder() + "00001.ts"), 4u * kChunk);
}

TEST_F(OutputAdapterTest, HourlyRotation) {
  auto maa = Primary("H");
  At(13, 25, 10);
  ASSERT_TRUE(maa->Open());
  At(13, 25, 11);
  WriteChunk(*maa);
  // 13:59:59.900 is still hour 13, so this chunk stays in 00001.ts.
  At(13, 59, 59, 900);
  WriteChunk(*maa);
  EXPECT_EQ(CurrentName(out1_), "00001.ts");
  // The first write in hour 14 cuts before writing. 00001.ts keeps 2 × 1880 bytes, and the new
  // file's index line reads 376, the size after its single 376-byte chunk.
  At(14, 0, 0, 400);
  WriteChunk(*maa, 376);
  EXPECT_EQ(CurrentName(out1_), "00002.ts");
  EXPECT_EQ(sink1_.HM, 14);
  EXPECT_EQ(std::filesystem::file_size(Folder() + "00001.ts"), 2u * kChunk);
  EXPECT_EQ(ReadWholeFile(Folder() + "index.txt"),
            "13:25:10=00001.ts:0\r\n"
            "13:59:59=00001.ts:3760\r\n"
            "14:00:00=00002.ts:376\r\n");
}

// Only "H" and "M" cut files. Lowercase, empty and combined modes never cut, and every mode except
// "H" puts the minute (20) into HM at open. "M" cuts at 10:21:00 and again at 11:22:00, while "H"
// cuts only at the hour change.
TEST_F(OutputAdapterTest, SplitModes) {
  struct Case {
    const char* mode;
    int hm_at_open;        // opened at 10:20:30
    bool cut_next_minute;  // a write at 10:21:00
    bool cut_next_hour;    // a write at 11:22:00
  };
  const Case cases[] = {
      {"H", 10, false, true},  {"M", 20, true, true},  {"h", 20, false, false},
      {"m", 20, false, false}, {"", 20, false, false}, {"HM", 20, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    TOutPut out;
    out.CodecID = "1";
    out.Ext = ".ts";
    // Each case gets its own folder, so numbering starts again at 00001. The template has no #
    // placeholders.
    out.Record_ = dir_.Path() + "mode" + std::to_string(++n) + platform::kPathDelim;
    FakeLiveSink sink;
    auto maa = Adapter(out, &sink, false, c.mode);
    At(10, 20, 30);
    ASSERT_TRUE(maa->Open());
    EXPECT_EQ(sink.HM, c.hm_at_open) << c.mode;
    At(10, 21, 0);
    WriteChunk(*maa);
    EXPECT_EQ(CurrentName(out), std::string(c.cut_next_minute ? "00002" : "00001") + ".ts")
        << c.mode;
    At(11, 22, 0);
    WriteChunk(*maa);
    // The bools count as 0 or 1. For "M" that is 1 + 1 + 1 = 3, so the current file is 00003.ts.
    const int files = 1 + c.cut_next_minute + c.cut_next_hour;
    EXPECT_EQ(CurrentName(out), "0000" + std::to_string(files) + ".ts") << c.mode;
  }
}

TEST_F(OutputAdapterTest, MinuteRotationKeepsTheMinute) {
  auto maa = Primary("M");
  At(10, 0, 30);
  ASSERT_TRUE(maa->Open());
  // In mode "M", HM holds the minute: 0 at 10:00:30.
  EXPECT_EQ(sink1_.HM, 0);
  // 10:00:59.999 is still minute 0, so there is no cut. 10:01:00.100 cuts to 00002.ts and sets HM
  // to 1.
  At(10, 0, 59, 999);
  WriteChunk(*maa);
  At(10, 1, 0, 100);
  WriteChunk(*maa);
  EXPECT_EQ(CurrentName(out1_), "00002.ts");
  EXPECT_EQ(sink1_.HM, 1);
}

TEST_F(OutputAdapterTest, SameHourNumberADayLaterKeepsTheFile) {
  auto maa = Primary("H");
  At(10, 0, 0);
  ASSERT_TRUE(maa->Open());
  // Only the hour number is compared: 10:30 on day 2 has the same hour 10 as the open, so the file
  // is kept in day 1's folder.
  At(10, 30, 0, 0, 2);
  WriteChunk(*maa);
  EXPECT_EQ(out1_.FS->Path(), Folder(1) + "00001.ts");
}

TEST_F(OutputAdapterTest, OutputWithoutTemplateStreamsAndCountsInputOnly) {
  // With an empty template, Open still succeeds. Chunks go to the sink and the input counter but
  // not to the recording counter, HM stays at the preset 77, and nothing is created on disk.
  out1_.Record_.clear();
  sink1_.HM = 77;
  auto maa = Primary();
  ASSERT_TRUE(maa->Open());
  At(11, 0, 0);
  EXPECT_EQ(WriteChunk(*maa, 500), 500);
  EXPECT_EQ(sink1_.HM, 77);
  EXPECT_EQ(sink1_.bytes, 500);
  EXPECT_EQ(InputDelta(), 500);
  EXPECT_EQ(rec_counter_.load(), 0);
  EXPECT_FALSE(maa->HasFile());
  // dir_.Path() ends with a delimiter, so appending "." names the temp folder itself.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() + "."));
}

// Outputs 2 and 3 keep no index, add to no counter and leave the run alone.
TEST_F(OutputAdapterTest, SecondaryOutputsRecordOnly) {
  // The template #Date/#CodecID/ gives 2024-05-01/3/, and the expected folder below shows TV3_News
  // added after it.
  TOutPut out3;
  out3.CodecID = "3";
  out3.Ext = ".mpg";
  out3.Record_ = dir_.Path() + Native("#Date/#CodecID/");
  auto maa3 = Adapter(out3, &sink3_, false);
  ASSERT_TRUE(maa3->Open());
  EXPECT_EQ(WriteChunk(*maa3, 1000), 1000);
  EXPECT_EQ(sink3_.bytes, 1000);
  EXPECT_EQ(InputDelta(), 0);
  EXPECT_EQ(rec_counter_.load(), 0);
  const std::string folder = dir_.Path() + Native("2024-05-01/3/TV3_News/");
  EXPECT_EQ(std::filesystem::file_size(folder + "00001.mpg"), 1000u);
  EXPECT_FALSE(std::filesystem::exists(folder + "index.txt"));
  // Closing a non-primary output drops its file but neither calls the primary's end-of-run
  // callback nor clears any sink.
  maa3->Close();
  EXPECT_EQ(out3.FS, nullptr);
  EXPECT_EQ(encoder_state_, 1);
  EXPECT_EQ(sink3_.remove_all_calls, 0);
}

// Closing the primary runs the callback (encoder_state_ becomes 2) and clears both non-null sinks
// listed in MakePrimary. It also releases the file lock, so OpenForAppend on 00001.ts now
// succeeds. Read and Seek are static and return -1, for every origin.
TEST_F(OutputAdapterTest, CloseOfOutputOneEndsTheRun) {
  auto maa = Primary();
  ASSERT_TRUE(maa->Open());
  WriteChunk(*maa);
  maa->Close();
  EXPECT_EQ(out1_.FS, nullptr);
  EXPECT_FALSE(maa->HasFile());
  EXPECT_EQ(encoder_state_, 2);
  EXPECT_EQ(sink1_.remove_all_calls, 1);
  EXPECT_EQ(sink3_.remove_all_calls, 1);
  std::error_code ec;
  EXPECT_NE(Opened(RecordingFile::OpenForAppend(Folder() + "00001.ts"), ec), nullptr);
  EXPECT_EQ(OutputAdapter::Read(chunk_.data(), 10), -1);
  for (const int origin : {0, 1, 2}) EXPECT_EQ(OutputAdapter::Seek(188, origin), -1);
}

// The next run numbers afresh from the folder and continues the index with a
// line for its new file; so does a restarted process.
TEST_F(OutputAdapterTest, NextRunAndRestartContinueNumberingAndIndex) {
  {
    auto maa = Primary();
    At(10, 0, 0);
    ASSERT_TRUE(maa->Open());
    At(10, 0, 1);
    WriteChunk(*maa);
    At(10, 0, 2);
    WriteChunk(*maa);
    // The reopen below starts the next run on the same adapter at 10:00:05 and takes the next
    // number.
    maa->Close();
    At(10, 0, 5);
    ASSERT_TRUE(maa->Open());
    EXPECT_EQ(CurrentName(out1_), "00002.ts");
    maa->Close();
  }
  // The old writer closes index.txt before a new IndexWriter appends to the same file, as a
  // restarted process would.
  index_.CloseIndex();
  IndexWriter restarted;
  auto maa = std::make_unique<OutputAdapter>(out1_, &sink1_, paths_, "H");
  // This MakePrimary call lists no sinks and gives no callback; the test only needs the index and
  // the counter.
  maa->MakePrimary({&restarted, &rec_counter_, {}, {}});
  At(10, 30, 0);
  ASSERT_TRUE(maa->Open());
  // 00003 is found from the files already in the folder, not from state kept by the first adapter.
  EXPECT_EQ(CurrentName(out1_), "00003.ts");
  At(10, 30, 1);
  WriteChunk(*maa);
  At(10, 30, 2);
  WriteChunk(*maa);
  EXPECT_EQ(ReadWholeFile(Folder() + "index.txt"),
            "10:00:00=00001.ts:0\r\n"
            "10:00:02=00001.ts:3760\r\n"
            "10:00:05=00002.ts:0\r\n"
            "10:30:00=00003.ts:0\r\n"
            "10:30:02=00003.ts:3760\r\n");
}

TEST_F(OutputAdapterTest, FailedOpen) {
  // A plain file named like the date folder stops the folder from being made.
  WriteWholeFile(dir_.Path() + "2024-05-01", "a plain file in the way");
  sink1_.HM = 77;
  auto maa = Primary();
  At(9, 15, 0);
  EXPECT_FALSE(maa->Open());
  EXPECT_EQ(sink1_.HM, 77) << "output 1 leaves HM alone";
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "index.txt"));

  TOutPut out2;
  out2.CodecID = "2";
  out2.Ext = ".ts";
  out2.Record_ = out1_.Record_;
  FakeLiveSink sink2;
  sink2.HM = 77;
  EXPECT_FALSE(Adapter(out2, &sink2, false)->Open());
  // The open still fails, but a secondary output sets HM to the hour, 9, whereas the primary kept
  // 77.
  EXPECT_EQ(sink2.HM, 9) << "outputs 2 and 3 set it anyway";
  // One create error is logged for each of the two adapters.
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : "), 2);
  // Each failed creation counts as a recording error; no file, no time.
  EXPECT_EQ(maa->WriteErrors(), 1);
  EXPECT_EQ(maa->FileCreatedAt(), 0);
}

// A rotation into a folder that cannot be made: the output goes on without a
// file until the next hour, and the live clients miss nothing.
TEST_F(OutputAdapterTest, FailedRotationKeepsStreaming) {
  auto maa = Primary();
  // The file is opened on day 1 at 23:10. The first write on day 2 changes the hour, and the cut
  // fails because 2024-05-02 is a plain file.
  At(23, 10, 0);
  ASSERT_TRUE(maa->Open());
  WriteWholeFile(dir_.Path() + "2024-05-02", "a plain file in the way");
  const int64_t recorded = rec_counter_.load();
  At(0, 0, 1, 0, 2);
  EXPECT_EQ(WriteChunk(*maa), kChunk);
  At(0, 30, 0, 0, 2);
  // This is the same hour 0 as the failed cut, so no new creation is tried: there is still exactly
  // one create error.
  EXPECT_EQ(WriteChunk(*maa), kChunk);
  EXPECT_EQ(out1_.FS, nullptr);
  EXPECT_FALSE(maa->HasFile());
  // HM moves to the new hour 0 even though no file was made.
  EXPECT_EQ(sink1_.HM, 0);
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : "), 1) << "one try per hour";
  EXPECT_EQ(maa->WriteErrors(), 1);
  // The time kept from the file of 23:10 survives the failed cut.
  const double first_created = maa->FileCreatedAt();
  EXPECT_GT(first_created, 1.7e9) << "a Unix time";
  EXPECT_EQ(InputDelta(), 2 * kChunk);
  EXPECT_EQ(rec_counter_.load(), recorded);
  EXPECT_EQ(sink1_.chunks, 2);

  // With the blocker removed, the cut at hour 1 creates 00001.ts in day 2's folder. WriteErrors
  // stays 1, since a success adds nothing, and BytesTotal counts all three chunks, recorded or
  // not.
  std::filesystem::remove(dir_.Path() + "2024-05-02");
  At(1, 0, 0, 0, 2);
  WriteChunk(*maa);
  EXPECT_EQ(out1_.FS->Path(), Folder(2) + "00001.ts");
  EXPECT_EQ(rec_counter_.load(), recorded + kChunk);
  EXPECT_EQ(maa->WriteErrors(), 1);
  EXPECT_GE(maa->FileCreatedAt(), first_created);
  EXPECT_EQ(maa->BytesTotal(), 3 * kChunk) << "every chunk handed over, recorded or not";
}

// A full disk: the file takes less than offered, the muxer hears so, the
// live clients still get everything and the run goes on.
TEST_F(OutputAdapterTest, FullDiskWhileRecording) {
  auto maa = Primary();
  At(10, 0, 0);
  ASSERT_TRUE(maa->Open());
  At(10, 0, 1);
  int32_t partial = 0;
  int32_t after = 0;
  {
    // FileSizeLimit caps files at 1000 bytes for the life of this scope. The first chunk then
    // stops after 1000 bytes and the next one writes 0.
    FileSizeLimit limit(1000);
    if (!limit.Active()) {
      GTEST_SKIP()
          << "this system has no per-process file size limit to make writes fail as on a full disk";
    }
    partial = WriteChunk(*maa);
    At(10, 0, 2);
    after = WriteChunk(*maa);
  }
  // Write returns what reached the file, not what was offered. Meanwhile the sink and the input
  // counter get both full chunks.
  EXPECT_EQ(partial, 1000);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(rec_counter_.load(), 1000);
  EXPECT_EQ(sink1_.bytes, 2 * kChunk);
  EXPECT_EQ(InputDelta(), 2 * kChunk);
  // Two failed writes log only one error. WriteErrors still counts both.
  EXPECT_EQ(events_.Count(kEventError, "Error on write file : " + Folder() + "00001.ts"), 1);
  EXPECT_EQ(maa->WriteErrors(), 2) << "the short write and the empty one";
  At(10, 0, 3);
  // Outside the limit's scope a full chunk goes through again, and the recovery is logged once.
  // The index line at 10:00:02 reads 1000, the size after the empty write, and 2880 = 1000 + 1880.
  EXPECT_EQ(WriteChunk(*maa), kChunk);
  EXPECT_EQ(events_.Count(kEventInformation, "File written again : "), 1);
  EXPECT_EQ(maa->WriteErrors(), 2);
  EXPECT_EQ(maa->BytesTotal(), 3 * kChunk);
  EXPECT_EQ(ReadWholeFile(Folder() + "index.txt"),
            "10:00:00=00001.ts:0\r\n"
            "10:00:02=00001.ts:1000\r\n"
            "10:00:03=00001.ts:2880\r\n");
}

TEST_F(OutputAdapterTest, IndexFailureDoesNotStopRecording) {
  // A folder named index.txt makes every index open or write fail, while the recording files are
  // unaffected.
  std::filesystem::create_directories(Folder() + "index.txt");
  auto maa = Primary();
  At(10, 0, 0);
  ASSERT_TRUE(maa->Open());
  for (int s = 1; s <= 3; ++s) {
    At(10, 0, s);
    EXPECT_EQ(WriteChunk(*maa), kChunk);
  }
  EXPECT_EQ(rec_counter_.load(), 3 * kChunk);
  EXPECT_EQ(sink1_.chunks, 3);
  EXPECT_EQ(events_.Count(kEventError, "Error on write index : "), 1);
  // Reported once, counted at every try: the open's line and two writes
  // (the run's first write is never indexed).
  EXPECT_EQ(index_.WriteErrors(), 3);
  EXPECT_EQ(maa->WriteErrors(), 0) << "the recording itself is fine";
}

// A recorded UDP output has no stream server: its hour lives in the output.
TEST_F(OutputAdapterTest, OutputWithoutStreamServerKeepsItsOwnHour) {
  // With Protocol 0 and no live sink, the hour is tracked in out1_.HM: 8 at open, then 9 at
  // 09:00:00, which also cuts to 00002.ts. sink1_ gets no chunks even though MakePrimary lists it,
  // so chunks go only to the adapter's own live sink.
  out1_.Protocol = 0;
  auto maa = Adapter(out1_, nullptr, true, "H");
  At(8, 59, 0);
  ASSERT_TRUE(maa->Open());
  EXPECT_EQ(out1_.HM, 8);
  At(9, 0, 0);
  EXPECT_EQ(WriteChunk(*maa), kChunk);
  EXPECT_EQ(out1_.HM, 9);
  EXPECT_EQ(CurrentName(out1_), "00002.ts");
  EXPECT_EQ(sink1_.chunks, 0);
}

// Stands in for retention: counts the calls and frees space on demand.
class FakeSpaceKeeper : public SpaceKeeper {
 public:
  // DiskFull counts the calls. SpaceFreedCount returns freed, which the test raises to signal that
  // space was freed.
  void DiskFull() override { ++disk_full; }
  uint64_t SpaceFreedCount() const override { return freed; }
  int disk_full = 0;
  uint64_t freed = 0;
};

// A creation that failed is tried again at the next chunk once space was
// freed, not only at the next hour; without freed space it waits as before.
TEST_F(OutputAdapterTest, FailedCreationRetriedOnceSpaceWasFreed) {
  FakeSpaceKeeper keeper;
  auto maa = Primary();
  maa->SetSpaceKeeper(&keeper);
  At(23, 10, 0);
  ASSERT_TRUE(maa->Open());
  EXPECT_EQ(keeper.disk_full, 0);
  WriteWholeFile(dir_.Path() + "2024-05-02", "a plain file in the way");
  At(0, 0, 1, 0, 2);
  WriteChunk(*maa);
  EXPECT_EQ(out1_.FS, nullptr);
  // The failed cut at 00:00:01 asks the keeper for space once.
  EXPECT_EQ(keeper.disk_full, 1) << "the failed creation asks for space";
  At(0, 5, 0, 0, 2);
  // At 00:05 freed is still 0, so there is no retry and no second create error.
  WriteChunk(*maa);
  EXPECT_EQ(out1_.FS, nullptr);
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : "), 1) << "nothing freed yet";

  std::filesystem::remove(dir_.Path() + "2024-05-02");
  // Raising freed to 1 makes the write at 00:06 try again within the same hour and create
  // 00001.ts.
  keeper.freed = 1;
  At(0, 6, 0, 0, 2);
  WriteChunk(*maa);
  ASSERT_NE(out1_.FS, nullptr) << "tried again in the same hour";
  EXPECT_EQ(out1_.FS->Path(), Folder(2) + "00001.ts");
  At(0, 7, 0, 0, 2);
  WriteChunk(*maa);
  EXPECT_EQ(CurrentName(out1_), "00001.ts") << "no further cut within the hour";
  // Day 2's index holds only the 00:07 line. Neither the retried creation nor the write at 00:06
  // added a line, and 3760 is the size after two chunks.
  EXPECT_EQ(ReadWholeFile(Folder(2) + "index.txt"),
            "00:07:00=00001.ts:" + std::to_string(2 * kChunk) + "\r\n");
  // The successful retry does not ask for space again.
  EXPECT_EQ(keeper.disk_full, 1);
}

}  // namespace
}  // namespace vorn
