/*
 * Opens the decoder for a stream's codec parameters, using the stream's time base. Decoding sends
 * each packet, then drains every ready frame into the sink through one reused frame.
 */
#include "media/stream_decoder.h"

#include <stdexcept>

#include "media/av_error.h"

namespace vorn::media {

StreamDecoder::StreamDecoder(const AVStream* stream) : frame_(av_frame_alloc()) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    throw std::runtime_error(std::string("No decoder for ") +
                             avcodec_get_name(stream->codecpar->codec_id));
  }
  context_.reset(avcodec_alloc_context3(codec));
  if (!context_ || !frame_) throw std::bad_alloc();
  int ret = avcodec_parameters_to_context(context_.get(), stream->codecpar);
  if (ret >= 0) {
    context_->pkt_timebase = stream->time_base;
    context_->framerate = stream->avg_frame_rate;
    context_->thread_count = 0;  // as many as the decoder wants, as the ffmpeg tool
    ret = avcodec_open2(context_.get(), codec, nullptr);
  }
  if (ret < 0) {
    throw std::runtime_error(std::string("Error opening decoder ") + codec->name + ": " +
                             AvErrorText(ret));
  }
}

void StreamDecoder::Decode(const AVPacket* pkt, const FrameSink& sink) {
  const int ret = avcodec_send_packet(context_.get(), pkt);
  // EAGAIN means frames are waiting, and EOF means a flush already ran; both still drain. Any
  // other error drops the packet.
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return;
  Drain(sink);
}

void StreamDecoder::Drain(const FrameSink& sink) {
  while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
    frame_->pts = frame_->best_effort_timestamp;
    sink(frame_.get());
    // The frame is unreferenced as soon as the sink returns, so a sink must take its own reference
    // to keep it.
    av_frame_unref(frame_.get());
  }
}

}  // namespace vorn::media
