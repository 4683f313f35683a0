#ifndef VORN_MEDIA_ENCODER_INPUT_H_
#define VORN_MEDIA_ENCODER_INPUT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "media/av_handles.h"
#include "media/input_option_set.h"
#include "media/read_deadline.h"

namespace vorn::media {

// What the application may look at of a task's opened input.
struct InputInfo {
  AVFormatContext* FileHandle = nullptr;
  int32_t FirstVideoStreamIndex = -1;
  int32_t FirstAudioStreamIndex = -1;
  // The container's ids of those streams (MPEG-TS PIDs); -1 without one.
  int32_t FirstVideoStreamId = -1;
  int32_t FirstAudioStreamId = -1;
};

// The opened input of a task.
class EncoderInput {
 public:
  using BeforeFindStreamInfo = std::function<void(AVFormatContext*)>;

  // Opens and probes the input under the deadline; throws
  // std::runtime_error with the reason.
  EncoderInput(const std::string& url, InputOptionSet options, ReadDeadline& deadline,
               const BeforeFindStreamInfo& before_find_stream_info);
  ~EncoderInput();
  EncoderInput(const EncoderInput&) = delete;
  EncoderInput& operator=(const EncoderInput&) = delete;

  const InputInfo& Info() const { return info_; }
  AVFormatContext* Context() const { return context_.get(); }
  const InputOptionSet& Options() const { return options_; }
  const std::string& Url() const { return url_; }

  // Reads the next packet under the deadline; libav's result.
  int Read(AVPacket* pkt);
  // Goes back to the start for the next pass of a looped input.
  int Rewind();

 private:
  void Open(const BeforeFindStreamInfo& before_find_stream_info);
  void CheckLeftovers(const Dictionary& leftovers) const;
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::string url_;
  InputOptionSet options_;
  ReadDeadline& deadline_;
  InputContextPtr context_;
  InputInfo info_;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_ENCODER_INPUT_H_
