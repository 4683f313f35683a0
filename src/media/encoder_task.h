#ifndef VORN_MEDIA_ENCODER_TASK_H_
#define VORN_MEDIA_ENCODER_TASK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/encoder_events.h"
#include "media/encoder_input.h"
#include "media/encoder_output.h"
#include "media/input_meter.h"
#include "media/input_timeline.h"
#include "media/read_deadline.h"
#include "media/stream_decoder.h"

namespace vorn::media {

// One input and its outputs, copied (or decoded once and encoded) on one
// worker thread.
class EncoderTask {
 public:
  struct Callbacks {
    std::function<void()> started;
    std::function<void(const TProgressInfo&)> progress;
    // Runs on the worker thread after every output has been closed.
    std::function<void(const TTerminateInfo&)> terminated;
    // Told of every packet read from the input, when set.
    InputMeter* input_meter = nullptr;
  };

  // Opens the input; throws std::runtime_error with the reason.
  EncoderTask(int32_t index, const std::string& url, InputOptionSet options,
              int32_t read_timeout_ms, const EncoderInput::BeforeFindStreamInfo& before);
  // Stops the worker and waits for it.
  ~EncoderTask();

  const InputInfo& Input() const { return input_->Info(); }
  // Opens an output now; throws with the reason.
  void AddOutput(const OutputTarget& target, OutputOptionSet options);

  void Start(Callbacks callbacks, std::chrono::milliseconds progress_interval);
  bool Running() const { return running_.load(); }
  bool Started() const { return worker_.joinable(); }
  // Asks the worker to stop and waits for it.
  void Stop();

 private:
  void Run();
  std::string CopyAll();
  void Deliver(AVPacket* pkt);
  void FlushDecoders();
  bool ReadNext(AVPacket* pkt, std::string& error);
  void Pace(const AVPacket* pkt);
  void ReportProgress(bool force);
  std::string CloseOutputs(std::string error);

  int32_t index_;
  ReadDeadline deadline_;
  std::unique_ptr<EncoderInput> input_;
  std::vector<std::unique_ptr<EncoderOutput>> outputs_;
  // Per input stream: its decoder when some output encodes it.
  std::vector<std::unique_ptr<StreamDecoder>> decoders_;
  std::unique_ptr<InputTimeline> timeline_;
  Callbacks callbacks_;
  std::chrono::milliseconds progress_interval_{1000};
  std::chrono::steady_clock::time_point started_at_;
  std::chrono::steady_clock::time_point last_progress_;
  int64_t pace_origin_us_ = INT64_MIN;
  std::chrono::steady_clock::time_point pace_start_;
  int passes_left_ = 0;
  std::atomic<bool> running_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  std::thread worker_;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_ENCODER_TASK_H_
