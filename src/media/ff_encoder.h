#ifndef VORN_MEDIA_FF_ENCODER_H_
#define VORN_MEDIA_FF_ENCODER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/encoder_events.h"
#include "media/encoder_input.h"
#include "media/input_meter.h"
#include "media/memory_access_adapter.h"

namespace vorn::media {

class EncoderTask;
struct OutputTarget;

// The encoder component: tasks of one input each, copied into their
// outputs on worker threads. OnStart, OnProgress and OnTerminate are handed
// to the poster (the application's main loop); OnBeforeFindStreamInfo runs
// on the thread calling AddTask.
class TFFEncoder {
 public:
  using TPoster = std::function<void(std::function<void()>)>;

  // Without a poster, events run on the worker thread.
  explicit TFFEncoder(TPoster poster = {});
  ~TFFEncoder();
  TFFEncoder(const TFFEncoder&) = delete;
  TFFEncoder& operator=(const TFFEncoder&) = delete;

  // The libraries are linked in: checks that they match the headers and
  // carry the formats and protocols the recorder needs, then masks
  // floating-point exceptions. The path is only reported.
  bool LoadAVLib(const std::string& path);
  // Lets memory URLs reach the adapters; throws std::runtime_error when the
  // libraries were not loaded. With ASilence the libraries log nothing.
  void register_memory_protocol(bool ASilence);

  int32_t AddTask(const std::string& AFileName, const TInputOptions& AOptions);
  // The opened input of a task (one input per task: AInput is 0).
  const InputInfo& Decoders(int32_t ATask, int32_t AInput) const;
  bool SetOutput(int32_t ATaskIndex, const std::string& AFileName, const TOutputOptions& AOptions);
  bool SetOutput(int32_t ATaskIndex, TMemoryAccessAdapter* AStream, const std::string& APrivateData,
                 const TOutputOptions& AOptions);
  bool Start(int32_t AThreadCount);
  void ClearTasks();
  int32_t TasksCount() const;
  bool Working() const;
  std::string LastErrMsg() const;

  int32_t ReadTimeout = 10000;      // milliseconds; 0 waits forever
  int32_t ProgressInterval = 1000;  // milliseconds
  // What the inputs of all runs have delivered lately.
  InputMeter InputActivity;

  std::function<void(TFFEncoder* Sender, TProbeSettings& ASettings)> OnBeforeFindStreamInfo;
  std::function<void(TFFEncoder* Sender, int32_t ATaskIndex)> OnStart;
  std::function<void(TFFEncoder* Sender, const TProgressInfo& AProgressInfo)> OnProgress;
  std::function<void(TFFEncoder* Sender, const TTerminateInfo& ATerminateInfo)> OnTerminate;

 private:
  bool AddOutput(int32_t task, const OutputTarget& target, const std::string& options);
  EncoderTask* FindTask(int32_t task);
  void Post(const std::weak_ptr<TFFEncoder*>& alive, std::function<void(TFFEncoder*)> event);
  void SetError(std::string message);

  TPoster poster_;
  // Events posted to the main loop check this before they run, so an
  // encoder destroyed meanwhile is never called.
  std::shared_ptr<TFFEncoder*> alive_;
  bool loaded_ = false;
  bool memory_protocol_ = false;
  std::vector<std::unique_ptr<EncoderTask>> tasks_;
  std::atomic<int32_t> running_tasks_{0};
  mutable std::mutex error_mutex_;
  std::string last_error_;  // guarded by error_mutex_
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_FF_ENCODER_H_
