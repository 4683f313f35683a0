#ifndef VORN_MEDIA_AV_HANDLES_H_
#define VORN_MEDIA_AV_HANDLES_H_

// Owner types for libav handles: every handle the engine holds lives in one
// of these, so no code path frees a handle by hand.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace vorn::media {

struct InputContextDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// An output context never owns its AVIOContext: file outputs close theirs
// with avio_closep and adapter outputs free their custom context, both held
// in owners of their own, so the order of teardown is explicit.
struct OutputContextDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct BsfContextDeleter {
  void operator()(AVBSFContext* ctx) const { av_bsf_free(&ctx); }
};
using BsfContextPtr = std::unique_ptr<AVBSFContext, BsfContextDeleter>;

struct FilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct FilterInOutDeleter {
  void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;

// AVDictionary is a pointer that libav functions replace, so it is wrapped
// in a value type that hands out the address of its pointer.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  Dictionary(Dictionary&& other) noexcept : dict_(other.dict_) { other.dict_ = nullptr; }
  Dictionary& operator=(Dictionary&& other) noexcept {
    std::swap(dict_, other.dict_);
    return *this;
  }
  ~Dictionary() { av_dict_free(&dict_); }

  AVDictionary** Address() { return &dict_; }
  AVDictionary* Get() const { return dict_; }
  void Set(const char* key, const char* value) { av_dict_set(&dict_, key, value, 0); }
  int Count() const { return av_dict_count(dict_); }
  Dictionary Copy() const {
    Dictionary copy;
    av_dict_copy(copy.Address(), dict_, 0);
    return copy;
  }

 private:
  AVDictionary* dict_ = nullptr;
};

// An AVIOContext made by avio_alloc_context: its buffer may have been
// replaced by libav, so both are freed through the context.
struct CustomIoDeleter {
  void operator()(AVIOContext* io) const {
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using CustomIoPtr = std::unique_ptr<AVIOContext, CustomIoDeleter>;

// An AVIOContext opened by avio_open2.
struct OpenedIoDeleter {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};
using OpenedIoPtr = std::unique_ptr<AVIOContext, OpenedIoDeleter>;

}  // namespace vorn::media

#endif  // VORN_MEDIA_AV_HANDLES_H_
