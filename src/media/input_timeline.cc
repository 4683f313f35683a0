#include "media/input_timeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vorn::media {
namespace {

int64_t ToUs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AV_TIME_BASE_Q); }

int64_t FromUs(int64_t us, AVRational tb) { return av_rescale_q(us, AV_TIME_BASE_Q, tb); }

}  // namespace

InputTimeline::InputTimeline(const AVFormatContext* input)
    : discontinuous_((input->iformat->flags & AVFMT_TS_DISCONT) != 0),
      offset_us_(input->start_time == AV_NOPTS_VALUE ? 0 : -input->start_time) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    streams_.push_back({st->time_base, type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO});
  }
}

void InputTimeline::Shift(AVPacket* pkt, const StreamState& stream, int64_t delta_us) {
  offset_us_ -= delta_us;
  const int64_t delta = FromUs(delta_us, stream.time_base);
  pkt->dts -= delta;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= delta;
}

void InputTimeline::TrackPass(const AVPacket* pkt, const StreamState& stream) {
  // Raw times (before the offset) measure one pass of a looped input.
  const int64_t start = ToUs(pkt->dts, stream.time_base) - offset_us_;
  const int64_t end = start + ToUs(pkt->duration, stream.time_base);
  if (pass_start_us_ == AV_NOPTS_VALUE || start < pass_start_us_) {
    pass_start_us_ = start;
  }
  if (pass_end_us_ == AV_NOPTS_VALUE || end > pass_end_us_) {
    pass_end_us_ = end;
  }
}

void InputTimeline::Apply(AVPacket* pkt) {
  if (pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= streams_.size()) {
    return;
  }
  StreamState& stream = streams_[pkt->stream_index];
  if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
  if (pkt->dts == AV_NOPTS_VALUE) {
    if (stream.next_dts_us == AV_NOPTS_VALUE) return;
    pkt->dts = FromUs(stream.next_dts_us, stream.time_base);
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
  } else {
    TrackPass(pkt, stream);
    const int64_t offset = FromUs(offset_us_, stream.time_base);
    pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  }
  int64_t dts_us = ToUs(pkt->dts, stream.time_base);
  if (discontinuous_ && stream.timed_media) {
    if (const int64_t jump = JumpOf(stream, dts_us); jump != 0) {
      Shift(pkt, stream, jump);
      dts_us -= jump;
    }
  }
  stream.next_dts_us = dts_us + ToUs(pkt->duration, stream.time_base);
  last_dts_us_ = dts_us;
}

int64_t InputTimeline::JumpOf(const StreamState& stream, int64_t dts_us) const {
  // Against the stream's own prediction, else against the input's latest
  // packet, as the ffmpeg tool compares. A stream that was silent for
  // longer than the threshold (an audio PID that dropped out) is measured
  // against the input too: its old prediction would take the silence for a
  // jump and move every stream.
  const bool predicted = stream.next_dts_us != AV_NOPTS_VALUE;
  const bool stale = predicted && last_dts_us_ != AV_NOPTS_VALUE &&
                     last_dts_us_ - stream.next_dts_us > kDiscontinuityThresholdUs;
  const int64_t expected = predicted && !stale ? stream.next_dts_us : last_dts_us_;
  if (expected == AV_NOPTS_VALUE) return 0;
  const int64_t delta = dts_us - expected;
  const bool backward = predicted && !stale && delta < -kBackwardToleranceUs;
  if (delta > kDiscontinuityThresholdUs || delta < -kDiscontinuityThresholdUs || backward) {
    return delta;
  }
  return 0;
}

void InputTimeline::StartNextPass() {
  if (pass_start_us_ != AV_NOPTS_VALUE && pass_end_us_ > pass_start_us_) {
    offset_us_ += pass_end_us_ - pass_start_us_;
  }
  pass_start_us_ = AV_NOPTS_VALUE;
  pass_end_us_ = AV_NOPTS_VALUE;
}

}  // namespace vorn::media
