/*
 * Holds the list of tasks behind the public API: AddTask opens an input, SetOutput attaches
 * outputs by URL or memory adapter, and Start launches each unstarted task with callbacks that
 * relay start, progress and end events through the poster. The shared alive_ token is dropped in
 * the destructor, so an event that is delivered after the object is gone does nothing.
 * running_tasks_ counts tasks from their Start until their terminated callback, which is what
 * Working reports. Failures are stored as a last-error text that LastErrMsg returns under a mutex.
 */
#include "media/ff_encoder.h"

#include <stdexcept>

#include "media/encoder_task.h"
#include "media/library_check.h"
#include "media/output_option_set.h"
#include "platform/float_environment.h"

namespace vorn::media {
namespace {

constexpr std::string_view kMemoryScheme = "memory:";

// E.g. an adapter with Id 7 and private data "cam1" gives "memory:7:cam1".
std::string MemoryUrl(const TMemoryAccessAdapter* adapter, const std::string& private_data) {
  return std::string(kMemoryScheme) + std::to_string(adapter->Id()) + ":" + private_data;
}

}  // namespace

TFFEncoder::TFFEncoder(TPoster poster)
    : poster_(std::move(poster)), alive_(std::make_shared<TFFEncoder*>(this)) {}

TFFEncoder::~TFFEncoder() {
  // Dropped before the workers are joined, so events they post during the joins never reach this
  // object.
  alive_.reset();
  tasks_.clear();  // stops and joins the workers
}

bool TFFEncoder::LoadAVLib(const std::string& path) {
  // The linked libraries are checked only when loading succeeded; the first problem found is
  // recorded.
  std::string problem = LoadLibrariesFrom(path);
  if (problem.empty()) problem = CheckLinkedLibraries();
  if (!problem.empty()) {
    SetError("LibAV at " + path + ": " + problem);
    return false;
  }
  // FFmpeg's code expects floating-point exceptions to be masked.
  platform::MaskFloatingPointExceptions();
  loaded_ = true;
  return true;
}

void TFFEncoder::register_memory_protocol(bool ASilence) {
  if (!loaded_) {
    throw std::runtime_error("Cannot register the memory protocol: LibAV is not loaded");
  }
  SetLibraryLogging(ASilence);
  // Both SetOutput overloads refuse memory adapters until this is set.
  memory_protocol_ = true;
}

int32_t TFFEncoder::AddTask(const std::string& AFileName, const TInputOptions& AOptions) {
  // The index is the task's future position; a failing constructor adds nothing and -1 is
  // returned.
  const auto index = static_cast<int32_t>(tasks_.size());
  try {
    // Handed to the input so the OnBeforeFindStreamInfo handler can read and change
    // max_analyze_duration before stream info is probed.
    auto before = [this](AVFormatContext* context) {
      if (!OnBeforeFindStreamInfo) return;
      TProbeSettings settings;
      settings.MaxAnalyzeDuration = context->max_analyze_duration;
      OnBeforeFindStreamInfo(this, settings);
      context->max_analyze_duration = settings.MaxAnalyzeDuration;
    };
    tasks_.push_back(std::make_unique<EncoderTask>(
        index, AFileName, InputOptionSet::Parse(AOptions.Options), ReadTimeout, before));
  } catch (const std::exception& e) {
    SetError(e.what());
    return -1;
  }
  return index;
}

const InputInfo& TFFEncoder::Decoders(int32_t ATask, int32_t AInput) const {
  // Each task has a single input, numbered 0.
  if (ATask < 0 || static_cast<size_t>(ATask) >= tasks_.size() || AInput != 0) {
    throw std::out_of_range("No such task input");
  }
  return tasks_[ATask]->Input();
}

bool TFFEncoder::SetOutput(int32_t ATaskIndex, const std::string& AFileName,
                           const TOutputOptions& AOptions) {
  OutputTarget target;
  target.url = AFileName;
  if (AFileName.starts_with(kMemoryScheme)) {
    // "memory:<id>:<private text>" names a registered adapter.
    const std::string rest = AFileName.substr(kMemoryScheme.size());
    // "memory:12:abc" gives rest "12:abc", id 12 and private data "abc"; without a colon the whole
    // rest is the id and the private data is empty.
    const size_t colon = rest.find(':');
    TMemoryAccessAdapter* adapter = nullptr;
    try {
      adapter = TMemoryAccessAdapter::FindById(std::stoull(rest.substr(0, colon)));
    } catch (const std::logic_error&) {
    }
    if (!memory_protocol_ || adapter == nullptr) {
      SetError("No memory adapter for output " + AFileName);
      return false;
    }
    target.adapter = adapter;
    target.private_data = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return AddOutput(ATaskIndex, target, AOptions.Options);
}

bool TFFEncoder::SetOutput(int32_t ATaskIndex, TMemoryAccessAdapter* AStream,
                           const std::string& APrivateData, const TOutputOptions& AOptions) {
  if (AStream == nullptr || !memory_protocol_) {
    SetError(AStream == nullptr ? "No memory adapter given"
                                : "The memory protocol is not registered");
    return false;
  }
  // The URL is rebuilt from the adapter's id so it has the same form as the text overload accepts.
  return AddOutput(ATaskIndex, {MemoryUrl(AStream, APrivateData), AStream, APrivateData},
                   AOptions.Options);
}

bool TFFEncoder::AddOutput(int32_t task, const OutputTarget& target, const std::string& options) {
  EncoderTask* found = FindTask(task);
  if (found == nullptr) return false;
  try {
    found->AddOutput(target, OutputOptionSet::Parse(options));
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
  return true;
}

bool TFFEncoder::Start(int32_t AThreadCount) {
  // Each task runs on its own worker; the count must still be at least 1.
  if (AThreadCount < 1 || tasks_.empty()) {
    SetError(tasks_.empty() ? "No task to start" : "Invalid thread count");
    return false;
  }
  std::weak_ptr<TFFEncoder*> alive = alive_;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    // Started tasks are skipped, so Start can be called again after more tasks are added.
    if (tasks_[i]->Started()) continue;
    const auto index = static_cast<int32_t>(i);
    EncoderTask::Callbacks callbacks;
    callbacks.input_meter = &InputActivity;
    // These callbacks run on the worker thread; Post hands each event to the poster.
    callbacks.started = [this, alive, index] {
      Post(alive, [index](TFFEncoder* self) {
        if (self->OnStart) self->OnStart(self, index);
      });
    };
    callbacks.progress = [this, alive](const TProgressInfo& info) {
      Post(alive, [info](TFFEncoder* self) {
        if (self->OnProgress) self->OnProgress(self, info);
      });
    };
    callbacks.terminated = [this, alive](const TTerminateInfo& info) {
      // Decremented on the worker before posting, so Working turns false even if the posted event
      // never runs.
      running_tasks_.fetch_sub(1);
      Post(alive, [info](TFFEncoder* self) {
        if (self->OnTerminate) self->OnTerminate(self, info);
      });
    };
    // Counted before the worker starts, so Working is true as soon as Start returns.
    running_tasks_.fetch_add(1);
    tasks_[i]->Start(std::move(callbacks), std::chrono::milliseconds(ProgressInterval));
  }
  return true;
}

void TFFEncoder::ClearTasks() {
  // Clearing destroys the tasks, which would join their workers, so it is refused while any runs.
  if (Working()) throw std::runtime_error("Cannot ClearTasks while working.");
  tasks_.clear();
}

int32_t TFFEncoder::TasksCount() const { return static_cast<int32_t>(tasks_.size()); }

bool TFFEncoder::Working() const { return running_tasks_.load() > 0; }

std::string TFFEncoder::LastErrMsg() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

EncoderTask* TFFEncoder::FindTask(int32_t task) {
  if (task < 0 || static_cast<size_t>(task) >= tasks_.size()) {
    SetError("No task " + std::to_string(task));
    return nullptr;
  }
  return tasks_[task].get();
}

void TFFEncoder::Post(const std::weak_ptr<TFFEncoder*>& alive,
                      std::function<void(TFFEncoder*)> event) {
  auto guarded = [alive, event = std::move(event)] {
    if (auto self = alive.lock()) event(*self);
  };
  // Without a poster the event runs at once on the calling thread, which for task callbacks is the
  // worker.
  if (poster_) {
    poster_(std::move(guarded));
  } else {
    guarded();
  }
}

void TFFEncoder::SetError(std::string message) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(message);
}

}  // namespace vorn::media
