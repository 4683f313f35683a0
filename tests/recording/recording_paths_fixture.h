#pragma once

// Files of a channel created from recording templates under a temporary
// folder, with the event log and the clock in the test's hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/log_event.h"
#include "recording/recording_paths.h"
#include "recording_test_support.h"

namespace vorn::testing {

class RecordingPathsTest : public ::testing::Test {
 protected:
  RecordingPaths Paths(const std::string& daily_folder = "yyyymmdd",
                       const std::string& output1_record = "") const {
    return RecordingPaths({"TV3_News", daily_folder, output1_record});
  }
  // Creates the next file from `root`-relative template (written with "/")
  // and returns its path relative to the root, written with "/" ("" when
  // none was created). The path itself is spelled the system's way.
  std::string Next(const std::string& tmpl, const std::string& codec_id = "1",
                   const std::string& ext = ".ts") {
    last_ = Paths().CreateNewFile(root_ + Native(tmpl), codec_id, ext, fs_);
    EXPECT_EQ(last_.ok(), fs_ != nullptr);
    if (fs_ == nullptr) return "";
    const std::string relative = fs_->Path().substr(root_.size());
    EXPECT_EQ(relative, Native(relative)) << "a path with the system's separators";
    return Slashed(relative);
  }

  TempDir dir_;
  std::string root_ = dir_.Path();
  EventLogCapture events_;
  FakeClock clock_{DateTime::Compose(2024, 5, 1, 10, 0, 0)};
  std::unique_ptr<RecordingFile> fs_;
  Status last_;  // of the latest Next
};

}  // namespace vorn::testing
