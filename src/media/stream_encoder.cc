/*
 * Encodes one output stream from decoded frames. The constructor finds and checks the encoder,
 * validates the settings, parses -force_key_frames and builds a filter graph: a buffer source,
 * then the user's filters and the format conversions, then a buffersink. Only after that does it
 * open the encoder, whose size, format, rate and layout are read from the configured sink. Encode
 * pushes a frame into the source. PullFiltered takes each filtered frame, moves its pts into the
 * encoder's time base, drops or shifts out-of-order frames, marks forced key frames and sends the
 * frame on, and DrainEncoder hands every packet to the sink. A null frame flushes the graph, then
 * the encoder.
 */
#include "media/stream_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "media/av_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace vorn::media {
namespace {

// Joins the non-empty parts with commas, so {"", "scale=640:360", "format=yuv420p"} gives
// "scale=640:360,format=yuv420p". When nothing is left it gives "null", the pass-through filter,
// so the graph always has a chain.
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
  // A null list means the codec declares no restriction, so every value is accepted.
  if (list == nullptr) return true;
  for (; *list != end; ++list) {
    if (*list == value) return true;
  }
  return false;
}

[[noreturn]] void Invalid(const std::string& option, const std::string& value,
                          const std::string& what) {
  throw std::invalid_argument(option + " " + value + ": " + what);
}

int PositiveInt(const std::string& option, const std::string& text) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::logic_error&) {
  }
  // value stays 0 when stoi throws, so "abc" and an overflowing number fail too; "48k" fails
  // because only two characters were used.
  if (value <= 0 || used != text.size()) Invalid(option, text, "not a positive whole number");
  return value;
}

// Values the filters would take silently or read differently ("scale=0:0"
// keeps the input size) are checked here, so the option that is wrong is
// the one named.
void CheckSettings(const EncodeSettings& s) {
  int width = 0, height = 0;
  if (!s.size.empty() && av_parse_video_size(&width, &height, s.size.c_str()) < 0) {
    Invalid("-s", s.size, "invalid frame size");
  }
  AVRational rate{0, 1};
  if (!s.frame_rate.empty() &&
      (av_parse_video_rate(&rate, s.frame_rate.c_str()) < 0 || rate.num <= 0)) {
    Invalid("-r", s.frame_rate, "invalid frame rate");
  }
  if (!s.sample_rate.empty()) PositiveInt("-ar", s.sample_rate);
  if (!s.channels.empty() && PositiveInt("-ac", s.channels) > AV_NUM_DATA_POINTERS * 8) {
    Invalid("-ac", s.channels, "too many channels");
  }
  AVRational aspect{0, 1};
  if (!s.aspect.empty() && (av_parse_ratio(&aspect, s.aspect.c_str(), 255, 0, nullptr) < 0 ||
                            aspect.num <= 0 || aspect.den <= 0)) {
    Invalid("-aspect", s.aspect, "invalid aspect ratio");
  }
  if (!s.quality.empty()) {
    char* end = nullptr;
    const double q = std::strtod(s.quality.c_str(), &end);
    // The whole text must be a number of zero or more: "2" passes, while "2x" and "-1" fail.
    if (end == s.quality.c_str() || *end != '\0' || q < 0) {
      Invalid("-q", s.quality, "invalid quality");
    }
  }
}

}  // namespace

StreamEncoder::~StreamEncoder() { av_expr_free(key_expr_); }

StreamEncoder::StreamEncoder(const AVStream* input, AVStream* output, EncodeSettings settings,
                             bool global_header)
    : settings_(std::move(settings)),
      type_(input->codecpar->codec_type),
      filtered_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  if (!filtered_ || !packet_) throw std::bad_alloc();
  const std::string codec_option = type_ == AVMEDIA_TYPE_AUDIO ? "-c:a" : "-c:v";
  codec_ = avcodec_find_encoder_by_name(settings_.encoder.c_str());
  if (codec_ == nullptr) Invalid(codec_option, settings_.encoder, "unknown encoder");
  // Subtitle and data streams are refused even with a matching encoder, since only video and audio
  // graphs are built.
  if (codec_->type != type_ || (type_ != AVMEDIA_TYPE_VIDEO && type_ != AVMEDIA_TYPE_AUDIO)) {
    throw std::invalid_argument("Encoder '" + settings_.encoder + "' does not fit a " +
                                av_get_media_type_string(type_) + " stream");
  }
  CheckSettings(settings_);
  if (type_ == AVMEDIA_TYPE_VIDEO) ParseKeyFrames();
  // OpenEncoder must follow BuildGraph, because it reads width, height, formats and rates from the
  // sink, and these are known only after the graph is configured.
  BuildGraph(input);
  OpenEncoder(output, global_header);
}

void StreamEncoder::ParseKeyFrames() {
  const std::string& text = settings_.key_frames;
  if (text.empty()) return;
  if (text.starts_with("expr:")) {
    static const char* const kNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t",
                                         "t", nullptr};
    // Names are bound by position, so kNames must stay in the order of key_vars_: n, n_forced,
    // prev_forced_n, prev_forced_t, t.
    const int ret = av_expr_parse(&key_expr_, text.c_str() + 5, kNames, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr);
    if (ret < 0) Invalid("-force_key_frames", text, AvErrorText(ret));
    // The previous forced frame's number and time are NaN until a frame is first forced.
    key_vars_[2] = key_vars_[3] = NAN;
    return;
  }
  size_t start = 0;
  // Splits on commas. After the last item, comma is text.size(), so start becomes size + 1 and the
  // loop ends. "5,2" yields {5, 2} seconds, which is sorted to {2, 5}.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    int64_t us = 0;
    // Flag 1 parses a duration, so both "90" and "00:01:30" give 90 s.
    if (av_parse_time(&us, item.c_str(), 1) < 0) {
      Invalid("-force_key_frames", text, "invalid time '" + item + "'");
    }
    key_times_.push_back(static_cast<double>(us) / AV_TIME_BASE);
    start = comma + 1;
  }
  std::sort(key_times_.begin(), key_times_.end());
}

// Times count from the stream's first frame: outputs start wherever the
// channel is when they open.
bool StreamEncoder::ForcesKeyFrame(const AVFrame* frame) {
  if ((key_times_.empty() && key_expr_ == nullptr) || frame->pts == AV_NOPTS_VALUE) return false;
  if (first_pts_ == AV_NOPTS_VALUE) first_pts_ = frame->pts;
  // t is the number of seconds since the first frame that had a pts: time base 1/25, first pts 100
  // and pts 150 give t = 2.0.
  const double t = static_cast<double>(frame->pts - first_pts_) * av_q2d(context_->time_base);
  bool force = false;
  if (key_expr_ != nullptr) {
    key_vars_[4] = t;
    const double result = av_expr_eval(key_expr_, key_vars_, nullptr);
    // A non-zero, non-NaN result forces the frame, and the forced count and the last forced
    // frame's number and time are then updated.
    force = !std::isnan(result) && result != 0;
    if (force) {
      key_vars_[1] += 1;
      key_vars_[2] = key_vars_[0];
      key_vars_[3] = t;
    }
    // n counts only the frames with a pts that reach this point.
    key_vars_[0] += 1;
    return force;
  }
  // The 1e-6 slack absorbs rounding in t. Several listed times passed by one frame force only that
  // frame: with times {2.01, 2.02} and frames at 2.0 and 2.04, only the second frame is forced,
  // and next_key_ becomes 2.
  while (next_key_ < key_times_.size() && key_times_[next_key_] <= t + 1e-6) {
    force = true;
    ++next_key_;
  }
  return force;
}

void StreamEncoder::Fail(const std::string& what, int error) const {
  throw std::runtime_error(what + " (" + settings_.encoder + "): " + AvErrorText(error));
}

std::string StreamEncoder::VideoSource(const AVStream* input) const {
  const AVCodecParameters* par = input->codecpar;
  AVRational aspect = par->sample_aspect_ratio;
  // A zero numerator means the aspect is unknown; setting it to 0/1 keeps a 0/0 value from
  // reaching the buffer source.
  if (aspect.num == 0) aspect = {0, 1};
  // Describes the frames the decoder hands over: their size, the pixel format as its number, and
  // the stream's time base, which the decoder's pts use.
  return fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect={}/{}", par->width,
                     par->height, par->format, input->time_base.num, input->time_base.den,
                     aspect.num, aspect.den);
}

std::string StreamEncoder::AudioSource(const AVStream* input) const {
  const AVCodecParameters* par = input->codecpar;
  char layout[128] = {};
  AVChannelLayout source = {};
  if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // A layout without an order is replaced by the default layout for its channel count, so the
    // description names a layout; two channels, for example, give "stereo".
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
      Invalid("-pix_fmt", settings_.pixel_format, "unknown pixel format");
    }
  } else if (!Supports(codec_->pix_fmts, format, AV_PIX_FMT_NONE)) {
    // Without -pix_fmt the input's format is kept when the encoder accepts it; otherwise the
    // encoder's first listed format is used.
    format = codec_->pix_fmts[0];
  }
  std::string size;
  int width = 0, height = 0;
  // An empty size fails to parse and adds no scale filter. A bad non-empty size was already
  // rejected by CheckSettings.
  if (av_parse_video_size(&width, &height, settings_.size.c_str()) >= 0) {
    size = fmt::format("scale={}:{}", width, height);
  }
  // The order is user filters, scale, fps, format: "640x360", "25" and yuv420p give
  // "scale=640:360,fps=25,format=yuv420p".
  return Join({settings_.filters, size,
               settings_.frame_rate.empty() ? "" : "fps=" + settings_.frame_rate,
               std::string("format=") + av_get_pix_fmt_name(format)});
}

std::string StreamEncoder::AudioChain(const AVStream* input) const {
  auto format = static_cast<AVSampleFormat>(input->codecpar->format);
  // As for video, an input sample format the encoder does not support falls back to the encoder's
  // first listed format.
  if (!Supports(codec_->sample_fmts, format, AV_SAMPLE_FMT_NONE)) format = codec_->sample_fmts[0];
  std::string chain = "aformat=sample_fmts=" + std::string(av_get_sample_fmt_name(format));
  if (!settings_.sample_rate.empty()) chain += ":sample_rates=" + settings_.sample_rate;
  if (!settings_.channels.empty()) {
    AVChannelLayout layout = {};
    // atoi is enough here because CheckSettings already accepted the count; "2" becomes the name
    // of the default two-channel layout.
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
  // Seen from the chain, "in" is the open output of the source and "out" the open input of the
  // sink, so an unlabeled chain is connected between the two.
  FilterInOutPtr outputs(avfilter_inout_alloc());
  FilterInOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) throw std::bad_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  // avfilter_graph_parse_ptr may consume or replace the lists, so they are handed over as raw
  // pointers, and whatever it hands back is owned again.
  AVFilterInOut* in_raw = inputs.release();
  AVFilterInOut* out_raw = outputs.release();
  ret = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &in_raw, &out_raw, nullptr);
  inputs.reset(in_raw);
  outputs.reset(out_raw);
  // The user's filters come first in the chain: when it fails, they are
  // what the message names.
  const std::string given = settings_.filters.empty()
                                ? std::string()
                                : std::string(video ? "-vf " : "-af ") + settings_.filters + ": ";
  if (ret < 0) {
    throw std::invalid_argument(given + "invalid filter graph '" + chain +
                                "': " + AvErrorText(ret));
  }
  // Configuring negotiates the formats; only after this do the sink's width, height, formats and
  // time base hold.
  ret = avfilter_graph_config(graph_.get(), nullptr);
  if (ret < 0) Fail(given + "error configuring the filter graph '" + chain + "'", ret);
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
    // Without a rate from the sink, the output stream's avg_frame_rate is used; 25/1 gives time
    // base 1/25, and with no rate at all the sink's time base is used.
    if (ctx->framerate.num == 0) ctx->framerate = output->avg_frame_rate;
    ctx->time_base = ctx->framerate.num > 0 ? av_inv_q(ctx->framerate) : sink_time_base;
  } else {
    ctx->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink_));
    ctx->sample_rate = av_buffersink_get_sample_rate(sink_);
    av_buffersink_get_ch_layout(sink_, &ctx->ch_layout);
    // Audio counts time in samples: 48000 Hz gives 1/48000, which KeepsTimeOrder relies on when it
    // adds nb_samples.
    ctx->time_base = {1, ctx->sample_rate};
  }
  if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Tool settings come first, then the encoder's private options. The options those leave over are
  // what avcodec_open2 applies as generic options.
  ApplyToolSettings();
  SetPrivateOptions();
  int ret = avcodec_open2(ctx, codec_, settings_.options.Address());
  if (ret < 0) Fail("Error opening encoder", ret);
  // An encoder with a fixed frame size takes exactly frame_size samples per frame, so the sink is
  // set to deliver frames of that size.
  if (type_ == AVMEDIA_TYPE_AUDIO && !(codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      ctx->frame_size > 0) {
    av_buffersink_set_frame_size(sink_, ctx->frame_size);
  }
  ret = avcodec_parameters_from_context(output->codecpar, ctx);
  if (ret < 0) Fail("Error copying encoder parameters", ret);
  // The output stream takes the encoder's time base, the same one the packets carry when they
  // reach the sink.
  output->time_base = ctx->time_base;
  if (type_ == AVMEDIA_TYPE_VIDEO) {
    output->avg_frame_rate = ctx->framerate;
    // The muxer refuses a stream whose aspect differs from its encoder's.
    output->sample_aspect_ratio = ctx->sample_aspect_ratio;
  }
}

// What the ffmpeg tool sets on an encoder beyond its named options.
void StreamEncoder::ApplyToolSettings() {
  AVCodecContext* ctx = context_.get();
  // Threads as many as the encoder wants, unless -threads says otherwise.
  if (av_dict_get(settings_.options.Get(), "threads", nullptr, 0) == nullptr) {
    ctx->thread_count = 0;
  }
  if (!settings_.quality.empty()) {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // -q 2 gives global_quality 2 * FF_QP2LAMBDA, the lambda scale the encoders read.
    ctx->global_quality =
        static_cast<int>(FF_QP2LAMBDA * std::strtod(settings_.quality.c_str(), nullptr));
  }
  if (type_ == AVMEDIA_TYPE_VIDEO && !settings_.aspect.empty() && ctx->width > 0) {
    AVRational display{0, 1};
    av_parse_ratio(&display, settings_.aspect.c_str(), 255, 0, nullptr);
    // Sample aspect = display aspect * height / width, so 16:9 at 720x576 gives 64/45.
    ctx->sample_aspect_ratio = av_d2q(av_q2d(display) * ctx->height / ctx->width, 255);
  }
}

// An encoder's own option wins over a generic one of the same name
// ("profile" is a number for the generic context, a name for libx264), so
// the encoder's options are set first and taken out of the dictionary.
void StreamEncoder::SetPrivateOptions() {
  if (codec_->priv_class == nullptr || context_->priv_data == nullptr) return;
  Dictionary rest;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry in turn.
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
  // KEEP_REF leaves the caller's reference intact, since one decoded frame may feed several
  // encoders.
  const int ret = frame != nullptr
                      ? av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame),
                                                     AV_BUFFERSRC_FLAG_KEEP_REF)
                      : av_buffersrc_add_frame(source_, nullptr);
  if (ret < 0) Fail("Error feeding the filter graph", ret);
  PullFiltered(sink);
  // On flush the graph is drained first, so its last frames reach the encoder before the encoder
  // itself is flushed.
  if (frame == nullptr) {
    avcodec_send_frame(context_.get(), nullptr);
    DrainEncoder(sink);
  }
}

// Where the input's timeline was mended, a stream may overlap itself by a
// little. Encoders need their frames in time order: a video frame that is
// not later than the last one is dropped, as the ffmpeg tool drops it; an
// audio frame that overlaps the last one in part is moved behind it (by
// less than a frame, so the streams keep in step), one wholly in the past is
// dropped.
bool StreamEncoder::KeepsTimeOrder(AVFrame* frame) {
  // A frame without a pts is passed on unchecked and does not move next_pts_.
  if (frame->pts == AV_NOPTS_VALUE) return true;
  const bool audio = type_ == AVMEDIA_TYPE_AUDIO;
  if (next_pts_ != AV_NOPTS_VALUE && frame->pts < next_pts_) {
    // In samples: with next_pts_ 1024, a 1024-sample frame at 1000 overlaps by 24 and is moved to
    // 1024, while one at 0 lies wholly before and is dropped. For video, next_pts_ is the last pts
    // + 1, so a repeated pts is dropped.
    if (!audio || next_pts_ - frame->pts >= frame->nb_samples) return false;
    frame->pts = next_pts_;
  }
  next_pts_ = frame->pts + (audio ? frame->nb_samples : 1);
  return true;
}

void StreamEncoder::PullFiltered(const PacketSink& sink) {
  const AVRational sink_time_base = av_buffersink_get_time_base(sink_);
  while (av_buffersink_get_frame(sink_, filtered_.get()) >= 0) {
    if (filtered_->pts != AV_NOPTS_VALUE) {
      // Filter output is in the sink's time base, while the encoder, KeepsTimeOrder and
      // ForcesKeyFrame all work in the encoder's.
      filtered_->pts = av_rescale_q(filtered_->pts, sink_time_base, context_->time_base);
    }
    if (!KeepsTimeOrder(filtered_.get())) {
      av_frame_unref(filtered_.get());
      continue;
    }
    // Set on every frame, so a picture type carried over from decoding is never passed on; NONE
    // leaves the choice to the encoder.
    filtered_->pict_type =
        ForcesKeyFrame(filtered_.get()) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(context_.get(), filtered_.get());
    // avcodec_send_frame takes its own reference, so the frame can be released at once.
    av_frame_unref(filtered_.get());
    if (ret < 0 && ret != AVERROR(EAGAIN)) Fail("Error encoding a frame", ret);
    DrainEncoder(sink);
  }
}

void StreamEncoder::DrainEncoder(const PacketSink& sink) {
  while (avcodec_receive_packet(context_.get(), packet_.get()) >= 0) {
    // The encoder's time base is passed alongside each packet so the sink can rescale it; each
    // packet is released after the sink returns.
    sink(packet_.get(), context_->time_base);
    av_packet_unref(packet_.get());
  }
}

}  // namespace vorn::media
