/*
 * Runs one input and its outputs on a single worker thread. Start launches Run, which writes every
 * output's header; CopyAll then reads packets until the end, an error or Stop. Each packet goes to
 * every output for copying, and for streams that some output encodes it is decoded once and the
 * frames are passed on. The ReadDeadline is shared by the input, every output and Stop, so
 * aborting it ends a blocked read and a pacing wait alike. Whatever ends the copy, every output is
 * finished before the terminated callback runs.
 */
#include "media/encoder_task.h"

#include <stdexcept>

#include "media/av_error.h"

namespace vorn::media {
namespace {

// Pause before retrying a read that returned EAGAIN, so an input with nothing ready does not spin
// the worker.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

}  // namespace

EncoderTask::EncoderTask(int32_t index, const std::string& url, InputOptionSet options,
                         int32_t read_timeout_ms, const EncoderInput::BeforeFindStreamInfo& before)
    : index_(index), deadline_(read_timeout_ms) {
  // Read before options is moved into the input. ReadNext rewinds while this is non-zero and only
  // counts down positive values, so a negative value loops forever and 2 gives three passes in
  // all.
  passes_left_ = options.stream_loop;
  input_ = std::make_unique<EncoderInput>(url, std::move(options), deadline_, before);
}

// Stopping first ensures the worker never outlives the input, outputs and decoders it uses.
EncoderTask::~EncoderTask() { Stop(); }

void EncoderTask::AddOutput(const OutputTarget& target, OutputOptionSet options) {
  // The worker walks outputs_ and decoders_ without a lock, so they are fixed once it runs.
  if (worker_.joinable()) {
    throw std::runtime_error("Cannot add an output to a started task");
  }
  auto output =
      std::make_unique<EncoderOutput>(target, std::move(options), input_->Context(), deadline_);
  AVFormatContext* input = input_->Context();
  // One slot per input stream; a decoder is made only the first time some output encodes that
  // stream, so two outputs encoding it share one decode.
  decoders_.resize(input->nb_streams);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (!decoders_[i] && output->Encodes(static_cast<int>(i))) {
      decoders_[i] = std::make_unique<StreamDecoder>(input->streams[i]);
    }
  }
  outputs_.push_back(std::move(output));
}

void EncoderTask::Start(Callbacks callbacks, std::chrono::milliseconds progress_interval) {
  if (worker_.joinable()) throw std::runtime_error("Task already started");
  callbacks_ = std::move(callbacks);
  progress_interval_ = progress_interval;
  // Set before the thread exists so Running() is already true when Start returns.
  running_.store(true);
  worker_ = std::thread([this] { Run(); });
}

void EncoderTask::Stop() {
  {
    // Aborting under stop_mutex_ keeps a Pace wait from testing the predicate, missing the abort
    // and then sleeping through the notify below.
    std::lock_guard lock(stop_mutex_);
    deadline_.Abort();
  }
  stop_signal_.notify_all();
  // Stop may run before Start, or twice (explicitly and then from the destructor).
  if (worker_.joinable()) worker_.join();
}

void EncoderTask::Run() {
  started_at_ = last_progress_ = std::chrono::steady_clock::now();
  std::string error;
  try {
    if (callbacks_.started) callbacks_.started();
    timeline_ = std::make_unique<InputTimeline>(input_->Context());
    for (auto& output : outputs_) output->WriteHeader();
    error = CopyAll();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error";
  }
  // Outputs are finished even after a failure; the copy's error wins, else the first output's
  // closing error.
  error = CloseOutputs(std::move(error));
  const TTerminateInfo info{index_, true, !error.empty(), error};
  // Cleared before the callback so its handler already sees the task as not running.
  running_.store(false);
  try {
    if (callbacks_.terminated) callbacks_.terminated(info);
  } catch (...) {
    // The poster failed; the task has ended all the same.
  }
}

std::string EncoderTask::CopyAll() {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) throw std::bad_alloc();
  std::string error;
  // A stalled input holds the worker inside a read for up to the read
  // timeout; the managing program still hears the bit rate once a second.
  deadline_.SetWhileWaiting([this] { ReportProgress(false); });
  // Clears the waiting hook on every way out of CopyAll, exceptions included, so the deadline
  // never calls into this task after the copy.
  struct Unhook {
    ReadDeadline& deadline;
    ~Unhook() { deadline.SetWhileWaiting(nullptr); }
  } unhook{deadline_};
  while (ReadNext(pkt.get(), error)) {
    if (callbacks_.input_meter != nullptr) callbacks_.input_meter->Add(pkt->size);
    // Pace reads the timeline's LastDtsUs, so Apply must run first.
    timeline_->Apply(pkt.get());
    if (input_->Options().realtime) Pace(pkt.get());
    Deliver(pkt.get());
    // Releases the payload so the same packet can take the next read.
    av_packet_unref(pkt.get());
    ReportProgress(false);
  }
  // Decoders are drained only on a clean end; after an error or Stop their buffered frames are
  // dropped.
  if (error.empty()) FlushDecoders();
  return error;
}

void EncoderTask::Deliver(AVPacket* pkt) {
  for (auto& output : outputs_) output->Write(pkt);
  const int index = pkt->stream_index;
  if (index < 0 || static_cast<size_t>(index) >= decoders_.size() || !decoders_[index]) return;
  decoders_[index]->Decode(pkt, [&](AVFrame* frame) {
    for (auto& output : outputs_) output->WriteFrame(index, frame);
  });
}

void EncoderTask::FlushDecoders() {
  for (size_t i = 0; i < decoders_.size(); ++i) {
    if (!decoders_[i]) continue;
    // A null packet asks the decoder for the frames it still holds.
    decoders_[i]->Decode(nullptr, [&](AVFrame* frame) {
      for (auto& output : outputs_) output->WriteFrame(static_cast<int>(i), frame);
    });
  }
}

bool EncoderTask::ReadNext(AVPacket* pkt, std::string& error) {
  for (;;) {
    // Checked before each read so a Stop between packets ends the loop without another read.
    if (deadline_.Aborted()) {
      error = "Task stopped";
      return false;
    }
    const int ret = input_->Read(pkt);
    if (ret >= 0) return true;
    if (ret == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // At the end of a pass with passes left, the input is rewound and the timeline told that a new
    // pass begins.
    if (ret == AVERROR_EOF && passes_left_ != 0) {
      if (passes_left_ > 0) --passes_left_;
      const int seek = input_->Rewind();
      if (seek < 0) {
        error = "Error seeking input: " + AvErrorText(seek);
        return false;
      }
      timeline_->StartNextPass();
      continue;
    }
    if (ret == AVERROR_EOF) return false;
    // A read that fails after Stop reads as a stop; one that ran out the deadline is reported as a
    // timeout rather than with the library's code.
    if (deadline_.Aborted()) {
      error = "Task stopped";
    } else {
      error = "Error reading input: " + AvErrorText(deadline_.Expired() ? AVERROR(ETIMEDOUT) : ret);
    }
    return false;
  }
}

// Holds each packet back until its time on the input's timeline has come,
// as the ffmpeg tool's -re does, so a file plays out like a live channel.
void EncoderTask::Pace(const AVPacket* pkt) {
  const int64_t dts_us = timeline_->LastDtsUs();
  if (pkt->dts == AV_NOPTS_VALUE || dts_us == AV_NOPTS_VALUE) return;
  // The first timed packet sets the origin: with origin 5,000,000 µs, a packet at 7,500,000 µs is
  // due 2.5 s after pace_start_.
  if (pace_origin_us_ == INT64_MIN) {
    pace_origin_us_ = dts_us;
    pace_start_ = std::chrono::steady_clock::now();
  }
  const auto due = pace_start_ + std::chrono::microseconds(dts_us - pace_origin_us_);
  std::unique_lock lock(stop_mutex_);
  stop_signal_.wait_until(lock, due, [this] { return deadline_.Aborted(); });
}

void EncoderTask::ReportProgress(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Forced calls skip the interval; the clock is reset even when no progress callback is set.
  if (!force && now - last_progress_ < progress_interval_) return;
  last_progress_ = now;
  if (!callbacks_.progress || outputs_.empty()) return;
  const EncoderOutput& first = *outputs_.front();
  TProgressInfo info;
  info.TaskIndex = index_;
  // Counts only the first output's video packets.
  info.FrameNumber = static_cast<int32_t>(first.VideoPackets());
  const double elapsed = std::chrono::duration<double>(now - started_at_).count();
  // E.g. 250 packets after 10 s of running gives 25.
  info.FPS = elapsed > 0 ? static_cast<int32_t>(info.FrameNumber / elapsed) : 0;
  info.CurrentSize = first.BytesWritten();
  info.CurrentDuration = first.DurationUs();
  if (info.CurrentDuration > 0) {
    // Kilobits per second: 1,000,000 bytes over 8,000,000 µs is 8,000,000 bits / 8 s / 1000 =
    // 1000.
    info.BitRate =
        static_cast<float>(info.CurrentSize * 8.0 / (info.CurrentDuration / 1e6) / 1000.0);
  }
  const int64_t total = input_->Context()->duration;
  // An unknown input duration is reported as 0.
  info.TotalDuration = total == AV_NOPTS_VALUE ? 0 : total;
  callbacks_.progress(info);
}

std::string EncoderTask::CloseOutputs(std::string error) {
  for (auto& output : outputs_) {
    std::string closing = output->Finish();
    // Every output is finished even once an error is known.
    if (error.empty()) error = std::move(closing);
  }
  return error;
}

}  // namespace vorn::media
