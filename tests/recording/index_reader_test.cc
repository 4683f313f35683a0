/*
 * Checks the reading side of the recording index: the text form of one index line and how it
 * splits back into time, file name and position, how a file named in the index is opened only
 * inside its own folder, and how IndexCursor hands out whole CR LF lines of an index that may
 * still be growing. The folder tests build a fresh temporary directory per test with a sub folder
 * beneath it, so names that climb out have a real file to reach. Every open failure must throw
 * std::runtime_error with no path delimiter in its text.
 */
#include "recording/index_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/test_host.h"
#include "support/test_system.h"

namespace vorn {
namespace {

TEST(IndexLine, TheWritersLineSplitsBackIntoItsParts) {
  // The position is above 2^31, so the round trip checks that a 64-bit value survives formatting
  // and parsing.
  const std::string line = FormatIndexLine("14:00:00", "00004.ts", 3000000000LL);
  EXPECT_EQ(line, "14:00:00=00004.ts:3000000000\r\n");
  // The two bytes cut off are the CR LF the formatter appends; the parser takes a line without its
  // end.
  const IndexEntry e = ParseIndexLine(line.substr(0, line.size() - 2));
  EXPECT_EQ(e.Time, "14:00:00");
  EXPECT_EQ(e.FileName, "00004.ts");
  EXPECT_EQ(e.Pos, 3000000000LL);
}

TEST(IndexLine, SplitsAtTheFirstEqualsAndTheFirstColonAfterIt) {
  struct Case {
    const char* line;
    const char* time;
    const char* file;
    int64_t pos;
  };
  // The rows show the parser's rules: the time never searches for its colon, a position that is
  // empty or not wholly digits reads as 0, a second colon ends the file name, a missing colon
  // leaves the file name empty, and a line with no equals sign has no time.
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
    // IndexTimeOf must agree with the full parse on every row, including those without an equals
    // sign, where both give an empty time.
    EXPECT_EQ(IndexTimeOf(c.line), c.time) << c.line;
  }
}

// folder_ is the sub directory with a trailing delimiter, the form the reader's calls take.
class IndexFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name in the directory name keep parallel runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_index_reader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier crashed run with the same name left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub");
    folder_ = dir_.string() + test_support::NativePath("/sub/");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the CR LF bytes as written on every platform.
    std::ofstream(folder_ + name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::string folder_;
};

TEST_F(IndexFolder, OpensOnlyFilesOfTheFolderAndSaysNoPathWhenItCannot) {
  Write("00001.ts", "abc");
  // A file one level above the folder, reachable only by a name that climbs out with ..
  std::ofstream(dir_ / "outside.ts") << "secret";
  EXPECT_EQ(OpenIndexedFile(folder_, "00001.ts").Size(), 3);
  // Each name is empty, a dot entry, climbs out, holds a slash, is absolute or does not exist;
  // each must throw.
  for (const char* name : {"", ".", "..", "../outside.ts", "a/b", "/etc/passwd", "missing.ts"}) {
    try {
      OpenIndexedFile(folder_, name);
      ADD_FAILURE() << "opened " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find(platform::kPathDelim), std::string::npos) << e.what();
    }
  }
}

TEST_F(IndexFolder, CursorGivesWholeLinesAndWaitsForAnUnfinishedOne) {
  // With no index file yet, Open returns null rather than throwing.
  EXPECT_EQ(IndexCursor::Open(folder_), nullptr);
  // The second line stops mid-way, as if the writer were still writing it.
  Write(kIndexFileName, "10:00:00=00001.ts:0\r\n10:00:01=000");
  auto cursor = IndexCursor::Open(folder_);
  ASSERT_NE(cursor, nullptr);
  std::string line;
  ASSERT_TRUE(cursor->Next(line));
  EXPECT_EQ(line, "10:00:00=00001.ts:0");
  // 21 is the first line's 19 bytes plus CR LF, so NextOffset points just past the line returned.
  EXPECT_EQ(cursor->NextOffset(), 21);
  // The unfinished tail is held back, not returned as a line.
  EXPECT_FALSE(cursor->Next(line));
  EXPECT_TRUE(cursor->AtEnd());
  // The file grows after the cursor was opened; AtEnd sees the new bytes without a new Open.
  std::ofstream(folder_ + kIndexFileName, std::ios::binary | std::ios::app) << "01.ts:5\r\n";
  EXPECT_FALSE(cursor->AtEnd());
  ASSERT_TRUE(cursor->Next(line));
  // The held tail and the appended bytes join into one line.
  EXPECT_EQ(line, "10:00:01=00001.ts:5");
  EXPECT_EQ(cursor->NextOffset(), cursor->Size());
}

TEST_F(IndexFolder, AnIndexThatCannotBeOpenedFailsWithoutItsPath) {
  // An index that is a link to its own name can never be opened, which gives a real open failure.
  if (!test_support::MakeSymbolicLink(kIndexFileName, folder_ + kIndexFileName)) {
    GTEST_SKIP() << "no symbolic links can be made here (Wine makes none; Windows needs the right "
                    "to) (an index that links to itself)";
  }
  try {
    IndexCursor::Open(folder_);
    ADD_FAILURE() << "opened a link to itself";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find(platform::kPathDelim), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vorn
