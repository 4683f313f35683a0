#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "recording/index_writer.h"
#include "recording/live_sink.h"
#include "recording/output.h"
#include "recording/recording_paths.h"
#include "recording/space_keeper.h"

namespace vorn {

// What output 1's adapter does beyond the others: the index, the recorded
// byte count, and the end of the encoder run.
struct PrimaryOutputHooks {
  // Required.
  IndexWriter* index = nullptr;
  // The service's count of bytes written into output 1's recording files.
  std::atomic<int64_t>* Rec_Counter = nullptr;
  // Every output's stream server (null where there is none): their live
  // clients wait for the next run.
  std::vector<LiveSink*> sinks;
  // Tells the supervision that the run has ended (EncoderState := 2).
  std::function<void()> OnRunEnded;
};

// The logic behind one memory-access adapter (outputs 1 to 3): the encoder's
// open, write, read, seek and close of the output become a series of
// recording files cut by the clock, and every chunk goes on to the output's
// live clients. The service's handlers (MAAOpen, MAAWrite, ...) call these.
//
// Open, Write and Close of one adapter never overlap (the encoder calls them
// in turn); only HasFile is read from other threads.
class OutputAdapter {
 public:
  // `live` is the output's stream server, or null when it has none; then the
  // output's own HM keeps the file's hour or minute. HMMode is the split mode
  // "H" or "M"; any other text never cuts a file.
  OutputAdapter(TOutPut& output, LiveSink* live, const RecordingPaths& paths, std::string HMMode);

  // Makes this the adapter of output 1.
  void MakePrimary(PrimaryOutputHooks hooks);
  // Who is told when a file cannot be created or written, and whose freed
  // space lets a failed creation be tried again at the next chunk rather
  // than at the next hour or minute. Optional; set before the first Open.
  void SetSpaceKeeper(SpaceKeeper* keeper) { keeper_ = keeper; }

  // Starts the first recording file of the run. False when the output has a
  // template but no file could be created.
  bool Open();
  // Cuts the file when the hour or minute has changed, writes the chunk into
  // it and hands the whole chunk, with the muxer's mark of its first byte,
  // to the live clients. Returns the bytes the file took (Count when there
  // is no file).
  int32_t Write(const uint8_t* Buffer, int32_t Count, ChunkMark mark = ChunkMark::kUnmarked);
  // The output can be neither read nor positioned.
  static int32_t Read(uint8_t* Buffer, int32_t Count);
  static int64_t Seek(int64_t Offset, int32_t Origin);
  // Ends the run for this output: closes the file; output 1 also ends the
  // encoder run.
  void Close();

  // Whether a recording file is open; safe from any thread.
  bool HasFile() const { return has_file_.load(std::memory_order_relaxed); }

  // Operations figures, safe from any thread: bytes handed to the output,
  // failed file writes and creations, and the Unix time of the current
  // file's creation (0 before the first).
  int64_t BytesTotal() const { return bytes_total_.load(std::memory_order_relaxed); }
  int64_t WriteErrors() const { return write_errors_.load(std::memory_order_relaxed); }
  double FileCreatedAt() const { return file_created_at_.load(std::memory_order_relaxed); }

 private:
  enum class Split { kHour, kMinute, kNever };

  bool IsPrimary() const { return primary_; }
  int32_t& HM() { return live_ != nullptr ? live_->HM : output_.HM; }
  // The hour in split mode "H", the minute in any other mode.
  int32_t ClockValue(const DateTime::Parts& now) const;
  bool TimeToCut(const DateTime::Parts& now);
  void NextFile();
  // After a failed creation: tells the keeper and notes what it had freed.
  void CreationFailed();
  // Space was freed since the last creation failed.
  bool RetryDue() const;
  int32_t WriteToFile(const uint8_t* Buffer, int32_t Count);
  void FileChanged();
  // After an attempt to create the next file: counts a failure, or notes the
  // time of the creation.
  void FileCreated();

  TOutPut& output_;
  LiveSink* live_;
  const RecordingPaths& paths_;
  Split split_;
  bool primary_ = false;
  PrimaryOutputHooks hooks_;
  std::atomic<bool> has_file_{false};
  // Whether the last file write failed: reported once per episode.
  bool write_failing_ = false;
  SpaceKeeper* keeper_ = nullptr;
  // The last creation failed; the keeper's count at that moment.
  bool creation_failed_ = false;
  uint64_t freed_at_failure_ = 0;
  std::atomic<int64_t> bytes_total_{0};
  std::atomic<int64_t> write_errors_{0};
  std::atomic<double> file_created_at_{0};
};

}  // namespace vorn
