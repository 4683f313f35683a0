#include "media/stream_encoder.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "media/av_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vorn::media {
namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += part;
  }
  return joined.empty() ? "null" : joined;
}

template <typename T>
bool Supports(const T* list, T value, T end) {
  if (list == nullptr) return true;
  for (; *list != end; ++list) {
    if (*list == value) return true;
  }
  return false;
}

}  // namespace

StreamEncoder::StreamEncoder(const AVStream* input, AVStream* output, EncodeSettings settings,
                             bool global_header)
    : settings_(std::move(settings)),
      type_(input->codecpar->codec_type),
      filtered_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  if (!filtered_ || !packet_) throw std::bad_alloc();
  codec_ = avcodec_find_encoder_by_name(settings_.encoder.c_str());
  if (codec_ == nullptr) {
    throw std::invalid_argument("Unknown encoder '" + settings_.encoder + "'");
  }
  if (codec_->type != type_ || (type_ != AVMEDIA_TYPE_VIDEO && type_ != AVMEDIA_TYPE_AUDIO)) {
    throw std::invalid_argument("Encoder '" + settings_.encoder + "' does not fit a " +
                                av_get_media_type_string(type_) + " stream");
  }
  BuildGraph(input);
  OpenEncoder(output, global_header);
}

void StreamEncoder::Fail(const std::string& what, int error) const {
  throw std::runtime_error(what + " (" + settings_.encoder + "): " + AvErrorText(error));
}

std::string StreamEncoder::VideoSource(const AVStream* input) const {
  const AVCodecParameters* par = input->codecpar;
  AVRational aspect = par->sample_aspect_ratio;
  if (aspect.num == 0) aspect = {0, 1};
  return fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect={}/{}", par->width,
                     par->height, par->format, input->time_base.num, input->time_base.den,
                     aspect.num, aspect.den);
}

std::string StreamEncoder::AudioSource(const AVStream* input) const {
  const AVCodecParameters* par = input->codecpar;
  char layout[128] = {};
  AVChannelLayout source = {};
  if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&source, par->ch_layout.nb_channels);
  } else {
    av_channel_layout_copy(&source, &par->ch_layout);
  }
  av_channel_layout_describe(&source, layout, sizeof(layout));
  av_channel_layout_uninit(&source);
  return fmt::format("time_base={}/{}:sample_rate={}:sample_fmt={}:channel_layout={}",
                     input->time_base.num, input->time_base.den, par->sample_rate,
                     av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)), layout);
}

std::string StreamEncoder::VideoChain(const AVStream* input) const {
  auto format = static_cast<AVPixelFormat>(input->codecpar->format);
  if (!settings_.pixel_format.empty()) {
    format = av_get_pix_fmt(settings_.pixel_format.c_str());
    if (format == AV_PIX_FMT_NONE) {
      throw std::invalid_argument("Unknown pixel format '" + settings_.pixel_format + "'");
    }
  } else if (!Supports(codec_->pix_fmts, format, AV_PIX_FMT_NONE)) {
    format = codec_->pix_fmts[0];
  }
  std::string size = settings_.size;
  if (size.find('x') != std::string::npos) size.replace(size.find('x'), 1, ":");
  return Join({settings_.filters, size.empty() ? "" : "scale=" + size,
               settings_.frame_rate.empty() ? "" : "fps=" + settings_.frame_rate,
               std::string("format=") + av_get_pix_fmt_name(format)});
}

std::string StreamEncoder::AudioChain(const AVStream* input) const {
  auto format = static_cast<AVSampleFormat>(input->codecpar->format);
  if (!Supports(codec_->sample_fmts, format, AV_SAMPLE_FMT_NONE)) format = codec_->sample_fmts[0];
  std::string chain = "aformat=sample_fmts=" + std::string(av_get_sample_fmt_name(format));
  if (!settings_.sample_rate.empty()) chain += ":sample_rates=" + settings_.sample_rate;
  if (!settings_.channels.empty()) {
    AVChannelLayout layout = {};
    av_channel_layout_default(&layout, std::atoi(settings_.channels.c_str()));
    char text[128] = {};
    av_channel_layout_describe(&layout, text, sizeof(text));
    chain += std::string(":channel_layouts=") + text;
  }
  return Join({settings_.filters, chain});
}

void StreamEncoder::BuildGraph(const AVStream* input) {
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) throw std::bad_alloc();
  const bool video = type_ == AVMEDIA_TYPE_VIDEO;
  const std::string args = video ? VideoSource(input) : AudioSource(input);
  Link(args.c_str(), video ? VideoChain(input) : AudioChain(input), video);
}

void StreamEncoder::Link(const char* source_args, const std::string& chain, bool video) {
  int ret =
      avfilter_graph_create_filter(&source_, avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                   "in", source_args, nullptr, graph_.get());
  if (ret < 0) Fail("Error creating the filter source", ret);
  ret = avfilter_graph_create_filter(&sink_,
                                     avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                     "out", nullptr, nullptr, graph_.get());
  if (ret < 0) Fail("Error creating the filter sink", ret);
  FilterInOutPtr outputs(avfilter_inout_alloc());
  FilterInOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) throw std::bad_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  AVFilterInOut* in_raw = inputs.release();
  AVFilterInOut* out_raw = outputs.release();
  ret = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &in_raw, &out_raw, nullptr);
  inputs.reset(in_raw);
  outputs.reset(out_raw);
  if (ret < 0) {
    throw std::invalid_argument("Invalid filter graph '" + chain + "': " + AvErrorText(ret));
  }
  ret = avfilter_graph_config(graph_.get(), nullptr);
  if (ret < 0) Fail("Error configuring the filter graph '" + chain + "'", ret);
}

void StreamEncoder::OpenEncoder(AVStream* output, bool global_header) {
  context_.reset(avcodec_alloc_context3(codec_));
  if (!context_) throw std::bad_alloc();
  AVCodecContext* ctx = context_.get();
  const AVRational sink_time_base = av_buffersink_get_time_base(sink_);
  if (type_ == AVMEDIA_TYPE_VIDEO) {
    ctx->width = av_buffersink_get_w(sink_);
    ctx->height = av_buffersink_get_h(sink_);
    ctx->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink_));
    ctx->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
    ctx->framerate = av_buffersink_get_frame_rate(sink_);
    if (ctx->framerate.num == 0) ctx->framerate = output->avg_frame_rate;
    ctx->time_base = ctx->framerate.num > 0 ? av_inv_q(ctx->framerate) : sink_time_base;
  } else {
    ctx->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink_));
    ctx->sample_rate = av_buffersink_get_sample_rate(sink_);
    av_buffersink_get_ch_layout(sink_, &ctx->ch_layout);
    ctx->time_base = {1, ctx->sample_rate};
  }
  if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  SetPrivateOptions();
  int ret = avcodec_open2(ctx, codec_, settings_.options.Address());
  if (ret < 0) Fail("Error opening encoder", ret);
  if (type_ == AVMEDIA_TYPE_AUDIO && !(codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      ctx->frame_size > 0) {
    av_buffersink_set_frame_size(sink_, ctx->frame_size);
  }
  ret = avcodec_parameters_from_context(output->codecpar, ctx);
  if (ret < 0) Fail("Error copying encoder parameters", ret);
  output->time_base = ctx->time_base;
  if (type_ == AVMEDIA_TYPE_VIDEO) output->avg_frame_rate = ctx->framerate;
}

// An encoder's own option wins over a generic one of the same name
// ("profile" is a number for the generic context, a name for libx264), so
// the encoder's options are set first and taken out of the dictionary.
void StreamEncoder::SetPrivateOptions() {
  if (codec_->priv_class == nullptr || context_->priv_data == nullptr) return;
  Dictionary rest;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(settings_.options.Get(), "", entry, AV_DICT_IGNORE_SUFFIX))) {
    const int ret = av_opt_set(context_->priv_data, entry->key, entry->value, 0);
    if (ret == AVERROR_OPTION_NOT_FOUND) {
      rest.Set(entry->key, entry->value);
    } else if (ret < 0) {
      throw std::invalid_argument("Invalid value '" + std::string(entry->value) + "' for option '" +
                                  entry->key + "' of " + settings_.encoder);
    }
  }
  settings_.options = std::move(rest);
}

void StreamEncoder::Encode(const AVFrame* frame, const PacketSink& sink) {
  const int ret = frame != nullptr
                      ? av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame),
                                                     AV_BUFFERSRC_FLAG_KEEP_REF)
                      : av_buffersrc_add_frame(source_, nullptr);
  if (ret < 0) Fail("Error feeding the filter graph", ret);
  PullFiltered(sink);
  if (frame == nullptr) {
    avcodec_send_frame(context_.get(), nullptr);
    DrainEncoder(sink);
  }
}

void StreamEncoder::PullFiltered(const PacketSink& sink) {
  const AVRational sink_time_base = av_buffersink_get_time_base(sink_);
  while (av_buffersink_get_frame(sink_, filtered_.get()) >= 0) {
    if (filtered_->pts != AV_NOPTS_VALUE) {
      filtered_->pts = av_rescale_q(filtered_->pts, sink_time_base, context_->time_base);
    }
    filtered_->pict_type = AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(context_.get(), filtered_.get());
    av_frame_unref(filtered_.get());
    if (ret < 0 && ret != AVERROR(EAGAIN)) Fail("Error encoding a frame", ret);
    DrainEncoder(sink);
  }
}

void StreamEncoder::DrainEncoder(const PacketSink& sink) {
  while (avcodec_receive_packet(context_.get(), packet_.get()) >= 0) {
    sink(packet_.get(), context_->time_base);
    av_packet_unref(packet_.get());
  }
}

}  // namespace vorn::media
