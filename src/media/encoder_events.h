#ifndef VORN_MEDIA_ENCODER_EVENTS_H_
#define VORN_MEDIA_ENCODER_EVENTS_H_

#include <cstdint>
#include <string>

namespace vorn::media {

struct TInputOptions {
  std::string Options;
};

struct TOutputOptions {
  std::string Options;
};

// Settings a caller may change before the input is probed.
struct TProbeSettings {
  // How much of the input the probe reads, in microseconds; 0 keeps libav's
  // default.
  int64_t MaxAnalyzeDuration = 0;
};

// Progress of a running task. BitRate is the first output's rate in
// kbit/s: the bytes written to it so far over its duration so far.
struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;
  int32_t FrameNumber = 0;
  int32_t FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;  // microseconds
  int64_t TotalDuration = 0;    // microseconds; 0 for a live input
};

// How a task ended. ExceptionMsg is empty at a normal end of input and
// says what failed otherwise.
struct TTerminateInfo {
  int32_t TaskIndex = 0;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_ENCODER_EVENTS_H_
