#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "recording/recording_file.h"

namespace vorn {

// Output 1's time index: "index.txt" beside the recording files of each
// folder, one line "hh:nn:ss=NAME:POS" + CR LF for the first chunk written in
// each second. The index is a side product of recording: when it cannot be
// written the recording and the live clients go on, and the event log says
// so once when the trouble starts and once when it ends.
//
// WriteIndex runs on the encoder's threads and CloseIndex on the service's
// stop; one lock keeps the two apart.
class IndexWriter {
 public:
  IndexWriter() = default;
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // Records that recording file FN had reached FP bytes now (Now_).
  void WriteIndex(const std::string& FN, int64_t FP);
  // Closes the index file; a later WriteIndex opens it again.
  void CloseIndex();

  // A new recording file was started: its first chunk is indexed.
  void FileStarted();
  // Output 1 opened: the next call only clears firstWrite, and the next line
  // is written whatever second the last one carried.
  void RunStarted();

  // Failed openings of and writes into the index since creation; safe from
  // any thread.
  int64_t WriteErrors() const { return write_errors_.load(std::memory_order_relaxed); }

  int32_t IndexWriteCount() const;
  bool firstWrite() const;
  bool IsOpen() const;
  std::string IndexFile() const;
  std::string LastRecordTime() const;
  std::string LastRecordFile() const;
  int64_t LastRecordPos() const;

 private:
  static constexpr int32_t kLinesPerSync = 10;

  // Keeps fsIndex_ on the index of FN's folder; false when it cannot be
  // opened.
  bool UseIndexOf(const std::string& FN);
  bool AppendLine(const std::string& line);
  void Failed(const std::string& what);
  void Succeeded();

  mutable std::mutex mutex_;
  int32_t IndexWriteCount_ = 0;
  bool firstWrite_ = false;
  std::unique_ptr<RecordingFile> fsIndex_;
  std::string IndexFile_;
  std::string LastRecordTime_;
  std::string LastRecordFile_;
  int64_t LastRecordPos_ = 0;
  // Whether the last attempt failed: reported once per episode.
  bool failing_ = false;
  std::atomic<int64_t> write_errors_{0};
};

}  // namespace vorn
