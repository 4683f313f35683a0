#ifndef VORN_MEDIA_INPUT_TIMELINE_H_
#define VORN_MEDIA_INPUT_TIMELINE_H_

#include <cstdint>
#include <vector>

#include "media/av_handles.h"

namespace vorn::media {

// Keeps an input's timestamps on one continuous timeline, as the ffmpeg
// tool does while copying: the input starts at zero, and in formats that
// allow discontinuities (MPEG-TS) a jump of the clock, including the 33-bit
// wrap, moves the whole input's offset so that the timeline carries on.
// A live channel runs for months, so no jump may ever end a task.
class InputTimeline {
 public:
  // Jumps of more than this are discontinuities.
  static constexpr int64_t kDiscontinuityThresholdUs = 10'000'000;
  // A step back of more than this is one as well.
  static constexpr int64_t kBackwardToleranceUs = 100'000;

  explicit InputTimeline(const AVFormatContext* input);

  // Moves the packet onto the timeline. A packet without a decoding time
  // gets the predicted one of its stream.
  void Apply(AVPacket* pkt);
  // Called when a looped input starts again from its beginning: the next
  // pass continues where this one ended.
  void StartNextPass();
  // The decoding time of the latest packet on the timeline, in
  // microseconds, or AV_NOPTS_VALUE before the first.
  int64_t LastDtsUs() const { return last_dts_us_; }

 private:
  struct StreamState {
    AVRational time_base;
    bool timed_media;  // audio or video: the streams whose jumps count
    int64_t next_dts_us = AV_NOPTS_VALUE;
  };

  // How far the packet jumped off the timeline; 0 when it did not.
  int64_t JumpOf(const StreamState& stream, int64_t dts_us) const;
  void Shift(AVPacket* pkt, const StreamState& stream, int64_t delta_us);
  void TrackPass(const AVPacket* pkt, const StreamState& stream);

  std::vector<StreamState> streams_;
  bool discontinuous_;
  int64_t offset_us_;
  int64_t last_dts_us_ = AV_NOPTS_VALUE;
  int64_t pass_start_us_ = AV_NOPTS_VALUE;  // raw times of this pass
  int64_t pass_end_us_ = AV_NOPTS_VALUE;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_INPUT_TIMELINE_H_
