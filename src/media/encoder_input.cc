/*
 * Opens an input URL into a demuxer context and probes its streams, arming the shared ReadDeadline
 * around each blocking libav call and giving the context its interrupt callback. The constructor
 * opens, rejects format options nothing consumed, runs the caller's hook, probes, then records the
 * first video and audio stream and their ids. Before every throw and on destruction the deadline
 * is told to watch no context, as the context goes with this object.
 */
#include "media/encoder_input.h"

#include <stdexcept>

#include "media/av_error.h"
#include "media/option_catalog.h"

namespace vorn::media {

EncoderInput::EncoderInput(const std::string& url, InputOptionSet options, ReadDeadline& deadline,
                           const BeforeFindStreamInfo& before_find_stream_info)
    : url_(url), options_(std::move(options)), deadline_(deadline) {
  Open(before_find_stream_info);
  info_.FileHandle = context_.get();
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVMediaType type = context_->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && info_.FirstVideoStreamIndex < 0) {
      info_.FirstVideoStreamIndex = static_cast<int32_t>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && info_.FirstAudioStreamIndex < 0) {
      info_.FirstAudioStreamIndex = static_cast<int32_t>(i);
    }
  }
  if (info_.FirstVideoStreamIndex >= 0) {
    info_.FirstVideoStreamId = context_->streams[info_.FirstVideoStreamIndex]->id;
  }
  if (info_.FirstAudioStreamIndex >= 0) {
    info_.FirstAudioStreamId = context_->streams[info_.FirstAudioStreamIndex]->id;
  }
}

void EncoderInput::Fail(const std::string& what, int error) const {
  // A call cut short by an expired deadline is reported as a timeout rather than with libav's own
  // code.
  const int shown = deadline_.Expired() ? AVERROR(ETIMEDOUT) : error;
  deadline_.Watch(nullptr);  // the context goes with this object
  throw std::runtime_error(what + " " + url_ + ": " + AvErrorText(shown));
}

void EncoderInput::Open(const BeforeFindStreamInfo& before_find_stream_info) {
  const AVInputFormat* format = nullptr;
  if (!options_.format.empty()) {
    format = av_find_input_format(options_.format.c_str());
    if (format == nullptr) {
      throw std::runtime_error("Unknown input format '" + options_.format + "'");
    }
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) throw std::bad_alloc();
  raw->interrupt_callback = deadline_.Callback();
  Dictionary format_options = options_.format_options.Copy();
  // As the ffmpeg tool: a transport stream's programs are all scanned, so a
  // PMT that arrives late does not hide its streams.
  if (av_dict_get(format_options.Get(), "scan_all_pmts", nullptr, 0) == nullptr) {
    format_options.Set("scan_all_pmts", "1");
  }
  deadline_.Watch(raw);
  deadline_.Arm();
  int ret = avformat_open_input(&raw, url_.c_str(), format, format_options.Address());
  if (ret < 0) Fail("Error opening input", ret);
  // Ownership passes only after success; on failure avformat_open_input frees the context and
  // nulls raw.
  context_.reset(raw);
  // The option added above is removed so it is not taken for an unknown leftover; entries libav
  // used are already gone.
  av_dict_set(format_options.Address(), "scan_all_pmts", nullptr, 0);
  CheckLeftovers(format_options);
  // The hook runs between open and probe, so anything it sets on the context reaches
  // avformat_find_stream_info.
  if (before_find_stream_info) before_find_stream_info(context_.get());
  deadline_.Arm();
  ret = avformat_find_stream_info(context_.get(), nullptr);
  deadline_.Disarm();
  if (ret < 0) Fail("Error finding stream info of", ret);
}

void EncoderInput::CheckLeftovers(const Dictionary& leftovers) const {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary.
  while ((entry = av_dict_get(leftovers.Get(), "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    // Decoder options are for the decoders, not the demuxer.
    if (FindOptionOwners(entry->key).codec) continue;
    deadline_.Watch(nullptr);
    throw std::runtime_error(std::string("Option ") + entry->key + " not found for input " + url_);
  }
}

EncoderInput::~EncoderInput() { deadline_.Watch(nullptr); }

int EncoderInput::Read(AVPacket* pkt) {
  deadline_.Arm();
  const int ret = av_read_frame(context_.get(), pkt);
  deadline_.Disarm();
  return ret;
}

int EncoderInput::Rewind() {
  deadline_.Arm();
  // With stream -1 the target is in AV_TIME_BASE units; the bounds allow any position, aiming at
  // the start time, or 0 when it is unknown.
  const int ret = avformat_seek_file(
      context_.get(), -1, INT64_MIN,
      context_->start_time == AV_NOPTS_VALUE ? 0 : context_->start_time, INT64_MAX, 0);
  deadline_.Disarm();
  return ret;
}

}  // namespace vorn::media
