#ifndef VORN_MEDIA_STREAM_DECODER_H_
#define VORN_MEDIA_STREAM_DECODER_H_

#include <functional>

#include "media/av_handles.h"

namespace vorn::media {

// Decodes one input stream, once for all the outputs that encode it.
class StreamDecoder {
 public:
  using FrameSink = std::function<void(AVFrame*)>;

  // Throws std::runtime_error when no decoder can be opened.
  explicit StreamDecoder(const AVStream* stream);

  // Decodes a packet (null flushes) and hands on every frame it yields,
  // its pts the best-effort time in the stream's time base. A packet the
  // decoder rejects is dropped: a broken frame in a live channel must not
  // end the task.
  void Decode(const AVPacket* pkt, const FrameSink& sink);

 private:
  void Drain(const FrameSink& sink);

  CodecContextPtr context_;
  FramePtr frame_;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_STREAM_DECODER_H_
