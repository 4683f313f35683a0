/*
 * Appends index lines for the recording: at most one per wall-clock second, naming the current
 * file and position, into index.txt in that file's folder. The index is reopened when the folder
 * changes and synced every kLinesPerSync lines. Each failure is counted, but only the first is
 * logged until a line succeeds again.
 */
#include "recording/index_writer.h"

#include <system_error>

#include "common/clock.h"
#include "common/helpers.h"
#include "common/log_event.h"
#include "recording/index_format.h"

namespace vorn {

void IndexWriter::WriteIndex(const std::string& FN, int64_t FP) {
  std::lock_guard lock(mutex_);
  // The first call of a run writes nothing and only clears the flag.
  if (firstWrite_) {
    firstWrite_ = false;
    return;
  }
  const DateTime t = Now_();
  if (!UseIndexOf(FN)) return;
  const std::string s = t.TimeText();
  // Example: a.ts at 1000 is written at 12:00:05; another call within 12:00:05 is skipped. At
  // 12:00:06, a.ts at 900 is skipped as well, until FileStarted sets the position to -1.
  if (s == LastRecordTime_ || (FN == LastRecordFile_ && FP <= LastRecordPos_)) return;
  // Set before the write: a second whose line failed is not tried again.
  LastRecordTime_ = s;
  LastRecordFile_ = FN;
  LastRecordPos_ = FP;
  // The file name is stored without its folder, since the index lies beside the files.
  if (!AppendLine(FormatIndexLine(s, ExtractFileName(FN), FP))) return;
  if (++IndexWriteCount_ >= kLinesPerSync) {
    IndexWriteCount_ = 0;
    if (!fsIndex_->Sync()) {
      Failed(fsIndex_->LastError().message());
      return;
    }
  }
  Succeeded();
}

bool IndexWriter::UseIndexOf(const std::string& FN) {
  const std::string folder = ExtractFilePath(FN);
  if (fsIndex_ != nullptr && folder == ExtractFilePath(IndexFile_)) return true;
  IndexFile_ = folder + kIndexFileName;
  // The previous index is closed before the new one opens; if opening fails, fsIndex_ stays null,
  // so the next call tries again.
  fsIndex_.reset();
  auto opened = RecordingFile::OpenForAppend(IndexFile_);
  if (!opened.ok()) {
    Failed(opened.status().code().message());
    return false;
  }
  fsIndex_ = std::move(opened).value();
  return true;
}

bool IndexWriter::AppendLine(const std::string& line) {
  // The position before the write is where a partial line is cut back to.
  const int64_t before = fsIndex_->Position();
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto size = static_cast<int32_t>(line.size());
  if (fsIndex_->Write(bytes, size) == size) return true;
  const std::string reason = fsIndex_->LastError().message();
  // A line cut short would glue itself to the next one; readers rely on
  // whole lines, so the piece is taken back.
  if (const Status cut = fsIndex_->Truncate(before); !cut.ok() && !failing_) {
    // The next line may be glued to the piece: said once, as the failure is.
    LogEvent("Error on truncate index : " + IndexFile_ + " (" + cut.code().message() + ")",
             kEventError);
  }
  Failed(reason);
  return false;
}

void IndexWriter::Failed(const std::string& what) {
  write_errors_.fetch_add(1, std::memory_order_relaxed);
  if (failing_) return;
  failing_ = true;
  LogEvent("Error on write index : " + IndexFile_ + " (" + what + ")", kEventError);
}

void IndexWriter::Succeeded() {
  if (!failing_) return;
  failing_ = false;
  LogEvent("Index written again : " + IndexFile_, kEventInformation);
}

void IndexWriter::CloseIndex() {
  std::lock_guard lock(mutex_);
  fsIndex_.reset();
}

void IndexWriter::FileStarted() {
  std::lock_guard lock(mutex_);
  // A new file starts again at small positions, which the same-file check would otherwise skip.
  LastRecordPos_ = -1;
}

void IndexWriter::RunStarted() {
  std::lock_guard lock(mutex_);
  firstWrite_ = true;
  LastRecordPos_ = -1;
  LastRecordTime_.clear();
}

int32_t IndexWriter::IndexWriteCount() const {
  std::lock_guard lock(mutex_);
  // Counts lines since the last sync, not lines in total.
  return IndexWriteCount_;
}

bool IndexWriter::firstWrite() const {
  std::lock_guard lock(mutex_);
  return firstWrite_;
}

bool IndexWriter::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fsIndex_ != nullptr;
}

std::string IndexWriter::IndexFile() const {
  std::lock_guard lock(mutex_);
  return IndexFile_;
}

std::string IndexWriter::LastRecordTime() const {
  std::lock_guard lock(mutex_);
  return LastRecordTime_;
}

std::string IndexWriter::LastRecordFile() const {
  std::lock_guard lock(mutex_);
  return LastRecordFile_;
}

int64_t IndexWriter::LastRecordPos() const {
  std::lock_guard lock(mutex_);
  return LastRecordPos_;
}

}  // namespace vorn
