/*
 * Tests RecordingFile. Create empties an existing file, and OpenForAppend starts at the end or
 * creates the file. While one writer holds a file, a second Create or OpenForAppend fails with
 * operation_would_block until Close. Bytes reach the file at once, so both a concurrent reader and
 * a killed process see them. A failed write returns what was actually written and sets LastError,
 * and Truncate moves the position back so the next write replaces the tail.
 */
#include "recording/recording_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_test_support.h"
#include "support/test_host.h"
#include "support/test_system.h"

namespace vorn {
namespace {

using testing::Opened;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Gives the string's bytes as the uint8_t pointer that Write takes.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Returns the byte count Write reports, which the tests compare with what they offered.
int32_t WriteText(RecordingFile& file, const std::string& s) {
  return file.Write(Bytes(s), static_cast<int32_t>(s.size()));
}

class RecordingFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // This is only valid because dir_ is declared first and so built before path_ reads its Path().
  std::string path_ = dir_.Path() + "00001.ts";
  std::error_code ec_;
};

TEST_F(RecordingFileTest, CreateStartsEmptyAndTracksPosition) {
  WriteWholeFile(path_, "left over from an earlier run");
  auto file = Opened(RecordingFile::Create(path_), ec_);
  ASSERT_NE(file, nullptr) << ec_.message();
  EXPECT_EQ(file->Position(), 0);
  EXPECT_EQ(file->Path(), path_);
  EXPECT_EQ(ReadWholeFile(path_), "");
  EXPECT_EQ(WriteText(*file, "abc"), 3);
  EXPECT_EQ(WriteText(*file, "defg"), 4);
  EXPECT_EQ(file->Position(), 7);
  EXPECT_EQ(ReadWholeFile(path_), "abcdefg");
}

TEST_F(RecordingFileTest, OpenForAppendStartsAtTheEndAndCreatesWhenMissing) {
  WriteWholeFile(path_, "10:00:00=00001.ts:0\r\n");
  auto file = Opened(RecordingFile::OpenForAppend(path_), ec_);
  ASSERT_NE(file, nullptr) << ec_.message();
  // 21 is the length of "10:00:00=00001.ts:0\r\n": 8 + 1 + 8 + 1 + 1 + 2.
  EXPECT_EQ(file->Position(), 21);
  WriteText(*file, "x");
  EXPECT_EQ(ReadWholeFile(path_), "10:00:00=00001.ts:0\r\nx");

  auto fresh = Opened(RecordingFile::OpenForAppend(dir_.Path() + "index.txt"), ec_);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Position(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "index.txt"));
}

TEST_F(RecordingFileTest, SecondWriterCannotOpenAndLeavesTheFileAlone) {
  auto first = Opened(RecordingFile::Create(path_), ec_);
  ASSERT_NE(first, nullptr);
  WriteText(*first, "recorded bytes");

  EXPECT_EQ(Opened(RecordingFile::Create(path_), ec_), nullptr);
  // The second opener is refused with operation_would_block, and the test then checks the first
  // writer's bytes are untouched.
  EXPECT_EQ(ec_, std::errc::operation_would_block);
  EXPECT_EQ(Opened(RecordingFile::OpenForAppend(path_), ec_), nullptr);
  EXPECT_EQ(ec_, std::errc::operation_would_block);
  EXPECT_EQ(ReadWholeFile(path_), "recorded bytes");

  first->Close();
  EXPECT_FALSE(first->IsOpen());
  EXPECT_NE(Opened(RecordingFile::OpenForAppend(path_), ec_), nullptr)
      << "closing releases the lock";
}

TEST_F(RecordingFileTest, ReaderFollowsTheGrowingFile) {
  auto file = Opened(RecordingFile::Create(path_), ec_);
  ASSERT_NE(file, nullptr);
  // The reader is opened before any write, to show it sees each write with no flush or close in
  // between.
  std::ifstream reader(path_, std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  WriteText(*file, "first");
  std::string got(5, '\0');
  reader.read(got.data(), 5);
  EXPECT_EQ(got, "first");
  WriteText(*file, "second");
  // Clears any end-of-file state so the next read sees the newly appended bytes.
  reader.clear();
  std::string more(6, '\0');
  reader.read(more.data(), 6);
  EXPECT_EQ(more, "second");
}

TEST_F(RecordingFileTest, FailingWriteReportsWhatReachedTheFile) {
  // Empty when the system has no device that rejects every write as a full disk.
  const std::string always_full = test_support::AlwaysFullFile();
  if (always_full.empty()) GTEST_SKIP() << "no device that refuses every byte as a full disk";
  auto full = Opened(RecordingFile::OpenForAppend(always_full), ec_);
  ASSERT_NE(full, nullptr) << ec_.message();
  const int64_t before = full->Position();
  // Nothing fits, so Write returns 0, LastError becomes no_space_on_device and Position does not
  // move.
  EXPECT_EQ(WriteText(*full, "no room"), 0);
  EXPECT_EQ(full->LastError(), std::errc::no_space_on_device);
  EXPECT_EQ(full->Position(), before);

  auto file = Opened(RecordingFile::Create(path_), ec_);
  ASSERT_NE(file, nullptr);
  file->Close();
  // After Close, Write returns 0 and Truncate fails with bad_file_descriptor.
  EXPECT_EQ(WriteText(*file, "after close"), 0);
  const Status cut = file->Truncate(0);
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(cut.code(), std::errc::bad_file_descriptor);
}

TEST_F(RecordingFileTest, TruncateTakesBackTheTail) {
  auto file = Opened(RecordingFile::OpenForAppend(path_), ec_);
  ASSERT_NE(file, nullptr);
  WriteText(*file, "whole line\r\nhalf a li");
  // 12 is the length of "whole line\r\n"; cutting there removes "half a li" and sets the position
  // to 12.
  ASSERT_TRUE(file->Truncate(12).ok());
  EXPECT_EQ(file->Position(), 12);
  WriteText(*file, "next\r\n");
  EXPECT_EQ(ReadWholeFile(path_), "whole line\r\nnext\r\n");
  EXPECT_TRUE(file->Sync());
}

TEST_F(RecordingFileTest, MissingFolderOrPlainFileInThePathFails) {
  EXPECT_EQ(Opened(RecordingFile::Create(dir_.Path() + "no/such/folder/00001.ts"), ec_), nullptr);
  EXPECT_EQ(ec_, std::errc::no_such_file_or_directory);
  WriteWholeFile(dir_.Path() + "plain", "");
  EXPECT_EQ(Opened(RecordingFile::Create(dir_.Path() + "plain/00001.ts"), ec_), nullptr);
  // The error for a plain file in the path varies by platform, so a helper supplies the expected
  // value.
  EXPECT_EQ(ec_, test_support::PlainFileInPathError());
}

// Nothing is held back in the process: a writer killed without warning
// leaves every byte it wrote in the file.
TEST_F(RecordingFileTest, BytesSurviveKillNine) {
  // The writer runs in a child process: a fork of this one, or on Windows
  // this program started again, whose fixture has a folder of its own; the
  // file's path reaches it through the environment.
  test_support::EnvironmentGuard env;
  // Only the parent sets the variable; a child started again inherits it, so both write the same
  // file.
  if (std::getenv("VORN_KILLED_WRITER_FILE") == nullptr) {
    env.Set("VORN_KILLED_WRITER_FILE", path_.c_str());  // not in the started child
  }
  const auto write_and_die = [this] {
    const std::string target = std::getenv("VORN_KILLED_WRITER_FILE");
    // A started child's fixture made a folder of its own, which no
    // destructor will remove once the process is killed.
    if (target != path_) std::filesystem::remove_all(dir_.Path());
    std::error_code ec;
    auto file = Opened(RecordingFile::Create(target), ec);
    // If the child cannot open the file it exits normally, which EXPECT_EXIT does not accept as
    // the expected death, so the test fails.
    if (file == nullptr) std::exit(1);
    const std::vector<uint8_t> chunk(188 * 7, 0x47);
    // 10 writes of 188 × 7 = 1316 bytes each, 13160 bytes in all, with no close or sync before the
    // kill.
    for (int i = 0; i < 10; ++i) file->Write(chunk.data(), static_cast<int32_t>(chunk.size()));
    test_support::KillThisProcess();
  };
  EXPECT_EXIT(write_and_die(), test_support::KilledByKillThisProcess, "");
  EXPECT_EQ(std::filesystem::file_size(path_), 188u * 7 * 10);
}

}  // namespace
}  // namespace vorn
