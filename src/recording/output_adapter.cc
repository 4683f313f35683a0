#include "recording/output_adapter.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "common/clock.h"
#include "common/log_event.h"
#include "platform/file_system.h"
#include "recording/input_counter.h"

namespace vorn {

OutputAdapter::OutputAdapter(TOutPut& output, LiveSink* live, const RecordingPaths& paths,
                             std::string HMMode)
    : output_(output),
      live_(live),
      paths_(paths),
      split_(HMMode == "H"   ? Split::kHour
             : HMMode == "M" ? Split::kMinute
                             : Split::kNever) {}

void OutputAdapter::MakePrimary(PrimaryOutputHooks hooks) {
  primary_ = hooks.index != nullptr;
  hooks_ = std::move(hooks);
}

int32_t OutputAdapter::ClockValue(const DateTime::Parts& now) const {
  return split_ == Split::kHour ? now.hour : now.minute;
}

bool OutputAdapter::TimeToCut(const DateTime::Parts& now) {
  // Only the number is compared: a gap of exactly a day (an hour in mode
  // "M") keeps the old file.
  return split_ != Split::kNever && ClockValue(now) != HM();
}

void OutputAdapter::FileChanged() {
  has_file_.store(output_.FS != nullptr, std::memory_order_relaxed);
  write_failing_ = false;
}

void OutputAdapter::CreationFailed() {
  creation_failed_ = output_.FS == nullptr;
  if (!creation_failed_ || keeper_ == nullptr) return;
  // Read before asking, so that a pass finishing at once is not missed.
  freed_at_failure_ = keeper_->SpaceFreedCount();
  keeper_->DiskFull();
}

bool OutputAdapter::RetryDue() const {
  return creation_failed_ && keeper_ != nullptr && keeper_->SpaceFreedCount() != freed_at_failure_;
}

void OutputAdapter::FileCreated() {
  FileChanged();
  if (output_.FS == nullptr) {
    write_errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::chrono::duration<double> since_epoch =
      std::chrono::system_clock::now().time_since_epoch();
  file_created_at_.store(since_epoch.count(), std::memory_order_relaxed);
}

bool OutputAdapter::Open() {
  if (output_.Record_.empty()) return true;
  const Status created =
      paths_.CreateNewFile(output_.Record_, output_.CodecID, output_.Ext, output_.FS);
  FileCreated();
  CreationFailed();
  if (!created.ok()) {
    if (!IsPrimary()) HM() = ClockValue(Now_().Decode());
    return false;
  }
  if (IsPrimary()) hooks_.index->FileStarted();
  HM() = ClockValue(Now_().Decode());
  if (IsPrimary()) {
    hooks_.index->WriteIndex(output_.FS->Path(), 0);
    hooks_.index->RunStarted();
  }
  return true;
}

void OutputAdapter::NextFile() {
  // A failure is logged where it happens and counted by FileCreated; the
  // output carries on without a file until the next cut or retry.
  const Status created =
      paths_.CreateNewFile(output_.Record_, output_.CodecID, output_.Ext, output_.FS);
  static_cast<void>(created);
  FileCreated();
  CreationFailed();
  if (IsPrimary()) hooks_.index->FileStarted();
  // Set even when the creation failed: the output then waits for the next
  // hour or minute instead of trying at every chunk, unless retention frees
  // space before (RetryDue).
  HM() = ClockValue(Now_().Decode());
}

int32_t OutputAdapter::Write(const uint8_t* Buffer, int32_t Count, ChunkMark mark) {
  if ((TimeToCut(Now_().Decode()) || RetryDue()) && !output_.Record_.empty()) NextFile();
  if (IsPrimary()) Inp_Counter.fetch_add(Count, std::memory_order_relaxed);
  bytes_total_.fetch_add(Count, std::memory_order_relaxed);
  const int32_t result = output_.FS != nullptr ? WriteToFile(Buffer, Count) : Count;
  // The live clients get the whole chunk whatever the file took.
  if (live_ != nullptr) live_->SendStream2HttpClients(Buffer, Count, mark);
  return result;
}

int32_t OutputAdapter::WriteToFile(const uint8_t* Buffer, int32_t Count) {
  RecordingFile& file = *output_.FS;
  const int32_t written = file.Write(Buffer, Count);
  if (written < Count) write_errors_.fetch_add(1, std::memory_order_relaxed);
  if (written < Count && !write_failing_) {
    write_failing_ = true;
    if (keeper_ != nullptr && platform::IsDiskFull(file.LastError())) keeper_->DiskFull();
    LogEvent("Error on write file : " + file.Path() + " (" + file.LastError().message() + ")",
             kEventError);
  } else if (written == Count && write_failing_) {
    write_failing_ = false;
    LogEvent("File written again : " + file.Path(), kEventInformation);
  }
  if (IsPrimary()) {
    hooks_.index->WriteIndex(file.Path(), file.Position());
    if (hooks_.Rec_Counter != nullptr) {
      hooks_.Rec_Counter->fetch_add(written, std::memory_order_relaxed);
    }
  }
  return written;
}

int32_t OutputAdapter::Read(uint8_t* /*Buffer*/, int32_t /*Count*/) { return -1; }

int64_t OutputAdapter::Seek(int64_t /*Offset*/, int32_t /*Origin*/) { return -1; }

void OutputAdapter::Close() {
  if (output_.FS != nullptr) {
    auto file = std::move(output_.FS);
    FileChanged();
    file->Close();
  }
  if (!IsPrimary()) return;
  for (LiveSink* sink : hooks_.sinks) {
    if (sink != nullptr) sink->RemoveAllClients();
  }
  if (hooks_.OnRunEnded) hooks_.OnRunEnded();
}

}  // namespace vorn
