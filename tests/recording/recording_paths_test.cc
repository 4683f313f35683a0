/*
 * Checks how RecordingPaths expands a recording template into the folder and numbered name of each
 * new file, and into the day folder that the reading side looks in. The fixture's Next creates
 * files under a temporary root with the clock fixed at 2024-05-01 10:00. Its fs_ holds the file
 * last created, and whether fs_ is null decides where numbering starts: with no file open the
 * lowest free number is taken, and with one open the count continues from that file's number.
 * Creations and failures are read back from the captured event log.
 */
#include "recording/recording_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/log_event.h"
#include "recording_paths_fixture.h"
#include "recording_test_support.h"

namespace vorn {
namespace {

using testing::EventLogCapture;
using testing::FakeClock;
using testing::Native;
using testing::Opened;
using testing::ReadWholeFile;
using testing::RecordingPathsTest;
using testing::TempDir;
using testing::WriteWholeFile;

TEST_F(RecordingPathsTest, FolderAndNameOfTheFirstFile) {
  struct Case {
    const char* tmpl;
    const char* codec_id;
    const char* ext;
    const char* expected;
  };
  // Only the first #Date and the first #CodecID are filled in, whatever their letter case, while
  // the channel token must be written exactly as #TVName. Without it, the channel folder follows
  // the expanded template with no separator of its own before it, and an empty codec id leaves no
  // folder behind.
  const Case cases[] = {
      {"#ShamsiDate/#TVName/", "1", ".ts", "1403-02-12/TV3_News/00001.ts"},
      {"#Date/", "1", ".ts", "2024-05-01/TV3_News/00001.ts"},
      {"#Date", "1", ".mpg", "2024-05-01TV3_News/00001.mpg"},
      {"#Date/#CodecID/#TVName/", "2", ".mp4", "2024-05-01/2/TV3_News/00001.mp4"},
      {"#date/#codecid/#TVNAME/", "3", ".ts", "2024-05-01/3/#TVNAME/TV3_News/00001.ts"},
      // The presence test is exact: a lower-case channel token stays literal.
      {"#Date/#tvname/", "1", ".ts", "2024-05-01/#tvname/TV3_News/00001.ts"},
      {"#TVName/#TVName/", "1", ".ts", "TV3_News/TV3_News/00001.ts"},
      {"#Date/#CodecID/#TVName/", "", ".ts", "2024-05-01/TV3_News/00001.ts"},
      {"#Date/#CodecID", "", ".ts", "2024-05-01/TV3_News/00001.ts"},
      {"#Date/#CodecID/#CodecID/", "4", ".ts", "2024-05-01/4/#CodecID/TV3_News/00001.ts"},
      {"#Date/#Date/", "1", ".ts", "2024-05-01/#Date/TV3_News/00001.ts"},
      {"plain/", "1", "", "plain/TV3_News/00001"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case in a folder of its own, so that earlier files do not count.
    const std::string sub = "case" + std::to_string(++n) + "/";
    // Drops the previous case's file so that each case numbers from the lowest free number.
    fs_.reset();
    EXPECT_EQ(Next(sub + c.tmpl, c.codec_id, c.ext), sub + c.expected) << c.tmpl;
    // A new file starts empty; the -1 makes a missing file fail this check instead of
    // dereferencing null.
    EXPECT_EQ(fs_ ? fs_->Position() : -1, 0);
  }
}

TEST_F(RecordingPathsTest, CreationIsLogged) {
  const std::string path = root_ + Native("2024-05-01/TV3_News/00001.ts");
  Next("#Date/");
  const auto entries = events_.Entries();
  // Folders made along the way add no entries of their own.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, kEventInformation);
  EXPECT_EQ(entries[0].text, path + " created.");
}

TEST_F(RecordingPathsTest, AFreshRunFillsTheFirstGap) {
  const std::string folder = root_ + "2024-05-01/TV3_News/";
  // With no file open the search starts at 1, so the gap at 00003 is taken before any higher
  // number.
  for (const char* name : {"00001.ts", "00002.ts", "00004.ts"}) {
    WriteWholeFile(folder + name, name);
  }
  EXPECT_EQ(Next("#Date/"), "2024-05-01/TV3_News/00003.ts");
  // Counting on from 00003 would meet the recording in 00004.ts: it is kept
  // and the numbering moves on.
  EXPECT_EQ(Next("#Date/"), "2024-05-01/TV3_News/00005.ts");
  // The existing 00004.ts still holds its own name as content, so it was not overwritten.
  EXPECT_EQ(ReadWholeFile(folder + "00004.ts"), "00004.ts");
  EXPECT_EQ(Next("#Date/"), "2024-05-01/TV3_News/00006.ts");
}

TEST_F(RecordingPathsTest, ContinuingNumbersDoNotSearchFromOne) {
  const std::string folder = root_ + Native("2024-05-01/TV3_News/");
  std::filesystem::create_directories(folder);
  struct Case {
    const char* previous;
    const char* expected;
  };
  // 99999 is followed by 100000, so the number widens past five digits instead of wrapping.
  const Case cases[] = {
      {"00007.ts", "2024-05-01/TV3_News/00008.ts"},
      {"99999.ts", "2024-05-01/TV3_News/100000.ts"},
      {"100000.ts", "2024-05-01/TV3_News/100001.ts"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs_.reset();
    // Creating the previous file and keeping it in fs_ is what makes Next continue from its
    // number.
    fs_ = Opened(RecordingFile::Create(folder + c.previous), ec);
    ASSERT_NE(fs_, nullptr);
    EXPECT_EQ(Next("#Date/"), c.expected) << c.previous;
  }
  // Had numbering searched from 1, the free 00001 would have been taken.
  EXPECT_FALSE(std::filesystem::exists(folder + "00001.ts"));
}

TEST_F(RecordingPathsTest, ANewDayStartsAgainAtTheLowestFreeNumber) {
  EXPECT_EQ(Next("#Date/"), "2024-05-01/TV3_News/00001.ts");
  EXPECT_EQ(Next("#Date/"), "2024-05-01/TV3_News/00002.ts");
  const std::string previous = fs_->Path();
  // Just past midnight the date token changes, so the new day's folder numbers from 00001 again.
  clock_.Set(2024, 5, 2, 0, 0, 0, 100);
  EXPECT_EQ(Next("#Date/"), "2024-05-02/TV3_News/00001.ts");
  std::error_code ec;
  EXPECT_NE(Opened(RecordingFile::OpenForAppend(previous), ec), nullptr)
      << "previous file was closed";
}

TEST_F(RecordingPathsTest, FailedCreationLogsClosesThePreviousAndLeavesNone) {
  ASSERT_EQ(Next("#Date/#CodecID/"), "2024-05-01/1/TV3_News/00001.ts");
  const std::string previous = fs_->Path();
  // A plain file where the folder of output 2 would go.
  WriteWholeFile(root_ + "2024-05-01/2", "");
  // Once creation fails fs_ is null, so Next returns an empty path and last_ keeps the error.
  EXPECT_EQ(Next("#Date/#CodecID/", "2"), "");
  EXPECT_FALSE(last_.ok());
  EXPECT_TRUE(last_.code()) << "the system's reason travels with the failure";
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : "), 1);
  // The error names the file that would have been created.
  EXPECT_EQ(events_.Entries().back().text,
            "Error on create file : " + root_ + Native("2024-05-01/2/TV3_News/00001.ts"));
  std::error_code ec;
  EXPECT_NE(Opened(RecordingFile::OpenForAppend(previous), ec), nullptr)
      << "previous file was closed";
}

TEST_F(RecordingPathsTest, DayFolderOnTheReadingSide) {
  struct Case {
    const char* tmpl;
    const char* daily_folder;
    const char* ext;
    const char* expected;
  };
  // The reading side writes the date in the daily folder format and drops whatever follows the
  // last separator. It puts the extension in place of #Format and, with a null first argument,
  // leaves #CodecID literal. Here the lower-case #tvname is filled in while the later #TVName
  // stays.
  const Case cases[] = {
      {"/Rec/#ShamsiDate/#TVName/", "yyyymmdd", "ts", "/Rec/14030212/TV3_News/"},
      {"/Rec/#ShamsiDate/#TVName/", "yyyy-mm-dd", "ts", "/Rec/1403-02-12/TV3_News/"},
      {"/Rec/#Date/#TVName/", "yyyymmdd", "ts", "/Rec/20240501/TV3_News/"},
      {"/Rec/#Date/#TVName/", "yyyy-mm-dd", "ts", "/Rec/2024-05-01/TV3_News/"},
      {"/Rec/#Date/#TVName/live.ts", "yyyymmdd", "ts", "/Rec/20240501/TV3_News/"},
      {"/Rec/#Date/#Format/#CodecID/", "yyyymmdd", "mp4", "/Rec/20240501/mp4/#CodecID/"},
      {"/Rec/#date/#tvname/#TVName/", "yyyymmdd", "ts", "/Rec/20240501/TV3_News/#TVName/"},
      {"/Rec/#Date", "yyyymmdd", "ts", "/Rec/"},
      {"", "yyyymmdd", "ts", "/"},
  };
  const DateTime dt = DateTime::Compose(2024, 5, 1, 10, 0, 0);
  for (const Case& c : cases) {
    // The seed shows whether the output replaces the string rather than adding to it.
    std::string path = "left over";
    Paths(c.daily_folder, Native(c.tmpl)).GenerateOutPutFilePath(nullptr, c.ext, dt, path);
    EXPECT_EQ(path, Native(c.expected)) << c.tmpl << " with " << c.daily_folder;
  }
}

// With a template that ends in "/", holds the channel and a daily folder
// format that writes the date as the recording side does, the reading side
// finds the recording side's folder.
TEST_F(RecordingPathsTest, BothSidesAgreeOnAMatchingSetting) {
  for (const char* tmpl : {"#ShamsiDate/#TVName/", "#Date/#TVName/"}) {
    const RecordingPaths paths({"TV3_News", "yyyy-mm-dd", root_ + Native(tmpl)});
    fs_.reset();
    ASSERT_TRUE(paths.CreateNewFile(root_ + Native(tmpl), "1", ".ts", fs_).ok());
    std::string folder;
    // A time late in the same day still gives that day's folder.
    paths.GenerateOutPutFilePath(nullptr, "ts", DateTime::Compose(2024, 5, 1, 23, 59, 59), folder);
    // The reading side's folder plus the first file name must equal the path the recording side
    // created.
    EXPECT_EQ(folder + "00001.ts", fs_->Path()) << tmpl;
  }
}

}  // namespace
}  // namespace vorn
