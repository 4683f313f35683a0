// The sharing modes of recording files on Windows: one writer, readers while
// it writes, no deletion while it writes, deletion while readers read.
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "support/test_system.h"

namespace vorn::platform {
namespace {

class FileSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder("vorn_share_");
    ASSERT_FALSE(dir_.empty());
    dir_ += kPathDelim;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(FileSharingTest, OneWriterAndReadersWhileItWrites) {
  const std::string path = dir_ + "00001.ts";
  unique_fd writer;
  ASSERT_FALSE(OpenAsSoleWriter(path, /*append=*/false, writer));
  ASSERT_EQ(_write(writer.get(), "abcdef", 6), 6);

  // A second writer is refused, as the Linux build's flock refuses it.
  unique_fd second;
  EXPECT_EQ(OpenAsSoleWriter(path, /*append=*/true, second), std::errc::operation_would_block);
  EXPECT_FALSE(second.valid());

  // A reader reads what is written so far, and more as it comes.
  const unique_fd reader(OpenForReading(path));
  ASSERT_TRUE(reader.valid()) << errno;
  char buffer[16] = {};
  EXPECT_EQ(ReadAt(reader.get(), buffer, sizeof(buffer), 2), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  ASSERT_EQ(_write(writer.get(), "gh", 2), 2);
  EXPECT_EQ(ReadAt(reader.get(), buffer, 2, 6), 2);
  EXPECT_EQ(std::string(buffer, 2), "gh");
  // The reader's own position has not moved.
  EXPECT_EQ(_read(reader.get(), buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_FALSE(SyncFileData(writer.get()));

  // Once the writer is gone, the next writer may take the file.
  writer.reset();
  EXPECT_FALSE(OpenAsSoleWriter(path, /*append=*/true, second));
}

TEST_F(FileSharingTest, RetentionWaitsForTheWriterButNotForReaders) {
  const std::string name = "00002.ts";
  unique_fd writer;
  ASSERT_FALSE(OpenAsSoleWriter(dir_ + name, /*append=*/false, writer));
  ASSERT_EQ(_write(writer.get(), "0123456789", 10), 10);
  const std::optional<Folder> folder = Folder::Open(dir_);
  ASSERT_TRUE(folder.has_value());

  unique_fd held;
  EXPECT_EQ(folder->HoldForDeletion(name, held), Folder::Hold::kBusy);
  writer.reset();

  // A reader (a range download) has the file open: it can still go, and the
  // reader keeps reading its bytes.
  const unique_fd reader(OpenForReading(dir_ + name));
  ASSERT_TRUE(reader.valid());
  ASSERT_EQ(folder->HoldForDeletion(name, held), Folder::Hold::kHeld);
  EXPECT_FALSE(folder->RemoveFile(name));
  held.reset();
  char buffer[4] = {};
  EXPECT_EQ(ReadAt(reader.get(), buffer, 4, 6), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(folder->RemoveFile("missing.ts"), std::errc::no_such_file_or_directory);
}

TEST_F(FileSharingTest, FoldersListAndGoWhenEmpty) {
  std::filesystem::create_directory(dir_ + "day");
  {
    unique_fd writer;
    ASSERT_FALSE(OpenAsSoleWriter(dir_ + "day" + kPathDelim + "00001.ts", false, writer));
    ASSERT_EQ(_write(writer.get(), "xyz", 3), 3);
  }
  const std::optional<Folder> top = Folder::Open(dir_);
  ASSERT_TRUE(top.has_value());
  const std::optional<Folder> day = top->OpenChild("day");
  ASSERT_TRUE(day.has_value());
  EXPECT_FALSE(top->OpenChild("..").has_value());
  EXPECT_FALSE(top->OpenChild("missing").has_value());
  const std::vector<Folder::Entry> entries = day->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "00001.ts");
  EXPECT_TRUE(entries[0].is_regular);
  EXPECT_EQ(entries[0].size, 3);
  EXPECT_FALSE(top->RemoveFolder("day"));  // not empty
  EXPECT_FALSE(day->RemoveFile("00001.ts"));
  EXPECT_TRUE(top->RemoveFolder("day"));
  EXPECT_FALSE(IsFolder(dir_ + "day"));
  const std::optional<DiskSpaceInfo> space = DiskSpaceOf(dir_ + "not" + kPathDelim + "yet");
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
}

}  // namespace
}  // namespace vorn::platform
