// Folders without write permission, as a plain user (root writes into them
// anyway): tests/plain_user.sh runs these cases as such an account.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/log_event.h"
#include "recording/output_adapter_fixture.h"
#include "recording/recording_paths_fixture.h"

namespace vorn {
namespace {

using testing::kChunk;
using testing::OutputAdapterTest;
using testing::RecordingPathsTest;

// As root the mode bits do not stop writing, so these cases could not fail.
constexpr char kNeedsPlainUser[] = "needs a plain user: tests/plain_user.sh runs it as one";

TEST_F(OutputAdapterTest, ReadOnlyFolderAsPlainUser) {
  if (::geteuid() == 0) GTEST_SKIP() << kNeedsPlainUser;
  out1_.Record_ = dir_.Path() + "ro/";
  std::filesystem::create_directories(out1_.Record_);
  ::chmod(out1_.Record_.c_str(), 0555);
  auto maa = Primary();
  // Open fails and logs one error naming the folder.
  EXPECT_FALSE(maa->Open());
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : " + out1_.Record_), 1);
  // The chunk is still taken whole, counted as input and passed to the first sink, while nothing
  // is recorded.
  EXPECT_EQ(WriteChunk(*maa), kChunk);
  EXPECT_EQ(InputDelta(), kChunk);
  EXPECT_EQ(rec_counter_.load(), 0);
  EXPECT_EQ(sink1_.chunks, 1);
}

TEST_F(RecordingPathsTest, ReadOnlyFolderCannotTakeAFileAsPlainUser) {
  if (::geteuid() == 0) GTEST_SKIP() << kNeedsPlainUser;
  const std::string folder = root_ + "ro/";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  // An empty name means no next file could be made in the read-only folder.
  EXPECT_EQ(Next("ro/#TVName/"), "");
  EXPECT_EQ(events_.Count(kEventError, "Error on create file : " + folder), 1);
}

}  // namespace
}  // namespace vorn
