/*
 * Turns an opened input into one muxed output. The constructor picks the format, adds an output
 * stream per selected input stream, gives each an encoder or an optional bitstream filter, sets
 * metadata and options, opens the I/O and initializes the muxer. WriteHeader is a separate call,
 * and Finish drains and writes a trailer only after it has succeeded. Copied packets reach their
 * outputs through by_input_, which maps each input stream index to positions in streams_, while
 * frames go through the stream's encoder; both end in Mux, which rescales, keeps dts rising and
 * tracks the written span. Finish returns the first error as text instead of throwing.
 */
#include "media/encoder_output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "media/av_error.h"
#include "media/stream_selection.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vorn::media {
namespace {

// Every libav failure becomes a runtime_error naming the step, the URL and libav's text.
[[noreturn]] void Fail(const std::string& what, const std::string& url, int error) {
  throw std::runtime_error(what + " " + url + ": " + AvErrorText(error));
}

// Bytes are cast to unsigned char because tolower is undefined for negative values other than EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool IsMp4Family(const AVOutputFormat* format) {
  static constexpr std::array<std::string_view, 8> kNames = {"mp4", "mov", "ismv", "ipod",
                                                             "3gp", "3g2", "f4v",  "psp"};
  return std::find(kNames.begin(), kNames.end(), format->name) != kNames.end();
}

// Muxers whose header is written once and whose key frames start a unit
// (tag, fragment, cluster): their data markers tell a live client where to
// start. The MPEG-TS muxer marks nothing.
bool MarksItsBytes(const AVOutputFormat* format) {
  static constexpr std::array<std::string_view, 3> kNames = {"flv", "matroska", "webm"};
  return IsMp4Family(format) ||
         std::find(kNames.begin(), kNames.end(), format->name) != kNames.end();
}

// The codec tag is kept only where the muxer knows it for this codec, as
// the ffmpeg tool keeps it when copying.
uint32_t CopiedCodecTag(const AVOutputFormat* format, const AVCodecParameters* par) {
  unsigned int tag = 0;
  // The input tag is kept when the muxer has no tag table, when the table maps that tag back to
  // the same codec, or when the table has no tag for the codec; otherwise 0 lets the muxer choose.
  if (format->codec_tag == nullptr ||
      av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id ||
      !av_codec_get_tag2(format->codec_tag, par->codec_id, &tag)) {
    return par->codec_tag;
  }
  return 0;
}

template <typename Entry>
const Entry* LastMatching(const std::vector<Entry>& entries, AVFormatContext* context,
                          AVStream* stream) {
  // Every entry is tested, so the last matching one wins; null when none match.
  const Entry* found = nullptr;
  for (const Entry& entry : entries) {
    if (MatchesSpecifier(context, stream, entry.specifier)) found = &entry;
  }
  return found;
}

}  // namespace

EncoderOutput::EncoderOutput(const OutputTarget& target, OutputOptionSet options,
                             AVFormatContext* input, ReadDeadline& deadline)
    : url_(target.url),
      options_(std::move(options)),
      deadline_(deadline),
      scratch_(av_packet_alloc()),
      filtered_(av_packet_alloc()) {
  // Both packets are reused for every copy and every filter output, so they are allocated once
  // here.
  if (!scratch_ || !filtered_) throw std::bad_alloc();
  ChooseFormat(target);
  for (int index : SelectOutputStreams(input, context_->oformat, options_)) {
    AddStream(input, index);
  }
  if (streams_.empty()) {
    throw std::invalid_argument("Output " + url_ + " does not contain any stream");
  }
  // Encoders and filters may replace stream parameters, and MendUnseekableMp4 must add movflags,
  // all before OpenIo and Initialize hand the format options to libav.
  ConfigureStreams();
  ApplyMetadata(input);
  MendUnseekableMp4(target);
  OpenIo(target);
  Initialize();
}

EncoderOutput::~EncoderOutput() {
  if (header_written_) Finish();
}

void EncoderOutput::ChooseFormat(const OutputTarget& target) {
  const AVOutputFormat* format = nullptr;
  if (!options_.format.empty()) {
    format = av_guess_format(options_.format.c_str(), nullptr, nullptr);
    if (format == nullptr) {
      throw std::invalid_argument("Unknown output format '" + options_.format + "'");
    }
  } else if (target.adapter != nullptr) {
    // The format is guessed from the text after the last semicolon of the private data, taken as
    // an extension: "x;.mp4" guesses from "output.mp4".
    const size_t semicolon = target.private_data.rfind(';');
    const std::string ext =
        semicolon == std::string::npos ? "" : target.private_data.substr(semicolon + 1);
    if (!ext.empty()) {
      format = av_guess_format(nullptr, ("output" + ext).c_str(), nullptr);
    }
  } else {
    format = av_guess_format(nullptr, url_.c_str(), nullptr);
    if (format == nullptr && StartsWithNoCase(url_, "udp://")) {
      format = av_guess_format("mpegts", nullptr, nullptr);
    }
  }
  if (format == nullptr) {
    throw std::invalid_argument("Unable to find a suitable output format for '" + url_ + "'");
  }
  AVFormatContext* raw = nullptr;
  const int ret = avformat_alloc_output_context2(&raw, format, nullptr, url_.c_str());
  if (ret < 0) Fail("Error creating output", url_, ret);
  context_.reset(raw);
  // The output shares the deadline's interrupt callback, so an abort also cuts its blocking I/O
  // short.
  context_->interrupt_callback = deadline_.Callback();
}

void EncoderOutput::AddStream(AVFormatContext* input, int input_index) {
  const AVStream* in = input->streams[input_index];
  AVStream* st = avformat_new_stream(context_.get(), nullptr);
  if (st == nullptr) throw std::bad_alloc();
  int ret = avcodec_parameters_copy(st->codecpar, in->codecpar);
  if (ret < 0) Fail("Error copying stream parameters for", url_, ret);
  AVCodecParameters* par = st->codecpar;
  par->codec_tag = CopiedCodecTag(context_->oformat, in->codecpar);
  if ((par->codec_id == AV_CODEC_ID_MP3 &&
       (par->block_align == 1 || par->block_align == 576 || par->block_align == 1152)) ||
      par->codec_id == AV_CODEC_ID_AC3) {
    par->block_align = 0;  // a container value, not one to carry over
  }
  // This time base is only a start: filters and avformat_init_output may replace it, which is why
  // Mux rescales every packet to the stream's final base.
  st->time_base = in->time_base;
  st->avg_frame_rate = in->avg_frame_rate;
  st->r_frame_rate = in->r_frame_rate;
  st->sample_aspect_ratio = in->sample_aspect_ratio;
  st->disposition = in->disposition;
  av_dict_copy(&st->metadata, in->metadata, 0);

  OutputStream os;
  os.stream = st;
  os.source = in;
  os.input_index = input_index;
  // Kept apart from stream->time_base, which SetUpFilter and the muxer may replace.
  os.source_time_base = in->time_base;
  // Only the first video stream added counts frames, so video_packets_ counts one stream's
  // packets.
  os.counts_frames = par->codec_type == AVMEDIA_TYPE_VIDEO &&
                     std::none_of(streams_.begin(), streams_.end(),
                                  [](const OutputStream& s) { return s.counts_frames; });
  // An input stream may feed several outputs; the index pushed equals the new stream's position in
  // streams_.
  if (by_input_.size() < input->nb_streams) by_input_.resize(input->nb_streams);
  by_input_[input_index].push_back(streams_.size());
  streams_.push_back(std::move(os));
}

void EncoderOutput::ConfigureStreams() {
  for (OutputStream& os : streams_) {
    // A codec other than copy makes an encoder; otherwise the stream is copied through the last
    // matching bitstream filter or the implied one, which may be none.
    const PerStreamValue* codec = LastMatching(options_.codecs, context_.get(), os.stream);
    if (codec != nullptr && codec->value != "copy") {
      SetUpEncoder(os, codec->value);
      continue;
    }
    const PerStreamValue* given =
        LastMatching(options_.bitstream_filters, context_.get(), os.stream);
    SetUpFilter(os, given != nullptr ? given->value : ImpliedFilter(os));
  }
  for (const auto& [index, id] : options_.stream_ids) {
    if (static_cast<unsigned>(index) < context_->nb_streams) {
      context_->streams[index]->id = id;
    }
  }
}

void EncoderOutput::SetUpEncoder(OutputStream& os, const std::string& encoder) {
  // Each setting takes the last value whose specifier matches this stream, or empty when none
  // does.
  auto value = [&](const std::vector<PerStreamValue>& list) {
    const PerStreamValue* found = LastMatching(list, context_.get(), os.stream);
    return found != nullptr ? found->value : std::string();
  };
  EncodeSettings settings;
  settings.encoder = encoder;
  settings.filters = value(options_.filters);
  const AVMediaType type = os.source->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_VIDEO) {
    settings.size = value(options_.sizes);
    settings.frame_rate = value(options_.frame_rates);
    settings.pixel_format = value(options_.pixel_formats);
    settings.aspect = value(options_.aspects);
    settings.key_frames = value(options_.key_frames);
  } else {
    settings.sample_rate = value(options_.sample_rates);
    settings.channels = value(options_.channel_counts);
  }
  settings.quality = value(options_.qscales);
  // Every matching codec option is set in order, so a later duplicate name overwrites an earlier
  // one.
  for (const CodecOption& option : options_.codec_options) {
    if (MatchesSpecifier(context_.get(), os.stream, option.specifier)) {
      settings.options.Set(option.name.c_str(), option.value.c_str());
    }
  }
  const std::string stream = "Output stream #" + std::to_string(os.stream->index) + " (" +
                             av_get_media_type_string(type) + ") of " + url_ + ": ";
  // Each error keeps its exception type and gains the stream's description as a prefix.
  try {
    os.encoder =
        std::make_unique<StreamEncoder>(os.source, os.stream, std::move(settings),
                                        (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(stream + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(stream + e.what());
  }
  // The copied input tag described the source codec, not the encoder's output, so it is cleared.
  os.stream->codecpar->codec_tag = 0;
}

void EncoderOutput::SetUpFilter(OutputStream& os, const std::string& filter) {
  if (filter.empty()) return;
  AVBSFContext* raw = nullptr;
  int ret = av_bsf_list_parse_str(filter.c_str(), &raw);
  if (ret < 0) {
    throw std::invalid_argument("Invalid bitstream filter '" + filter + "': " + AvErrorText(ret));
  }
  os.bsf.reset(raw);
  // The filter sees the copied parameters and the source time base; its output parameters and time
  // base then replace the stream's, and Send muxes in time_base_out.
  avcodec_parameters_copy(os.bsf->par_in, os.stream->codecpar);
  os.bsf->time_base_in = os.source_time_base;
  ret = av_bsf_init(os.bsf.get());
  if (ret < 0) Fail("Error initializing bitstream filter for", url_, ret);
  avcodec_parameters_copy(os.stream->codecpar, os.bsf->par_out);
  os.stream->time_base = os.bsf->time_base_out;
}

// MP4 keeps AAC's configuration in its header, where a transport stream
// repeats it in every ADTS frame. The muxer would convert the frames itself,
// but not once fragmented output has turned its automatic filters off, so
// the conversion is made here for every MP4 output.
std::string EncoderOutput::ImpliedFilter(const OutputStream& os) const {
  const AVCodecParameters* par = os.stream->codecpar;
  if (IsMp4Family(context_->oformat) && par->codec_id == AV_CODEC_ID_AAC &&
      par->extradata_size == 0) {
    return "aac_adtstoasc";
  }
  return {};
}

void EncoderOutput::ApplyMetadata(AVFormatContext* input) {
  // Input metadata is copied first so the options below can overwrite or remove its keys.
  av_dict_copy(&context_->metadata, input->metadata, 0);
  for (const MetadataOption& m : options_.metadata) {
    // An empty value removes the key, as with the ffmpeg tool.
    const char* value = m.value.empty() ? nullptr : m.value.c_str();
    // Global entries go to the container; per-stream entries go to each stream whose specifier
    // matches.
    if (!m.per_stream) {
      av_dict_set(&context_->metadata, m.key.c_str(), value, 0);
      continue;
    }
    for (OutputStream& os : streams_) {
      if (MatchesSpecifier(context_.get(), os.stream, m.specifier)) {
        av_dict_set(&os.stream->metadata, m.key.c_str(), value, 0);
      }
    }
  }
}

void EncoderOutput::MendUnseekableMp4(const OutputTarget& target) {
  // An adapter cannot seek back to write the index at the end, so a plain
  // MP4 would be unplayable; fragments carry their own index. The header is
  // held back to the first fragment, when the streams' configurations
  // (AAC's above all) are known. Each fragment addresses its data from its
  // own start, not from the file's, so that the header followed by any
  // fragment plays (a live client joining at a key frame).
  if (target.adapter != nullptr && !options_.movflags_given && IsMp4Family(context_->oformat)) {
    options_.format_options.Set("movflags",
                                "frag_keyframe+empty_moov+delay_moov+default_base_moof");
  }
}

void EncoderOutput::OpenIo(const OutputTarget& target) {
  if (context_->oformat->flags & AVFMT_NOFILE) return;
  if (target.adapter != nullptr) {
    // MPEG-TS gets the packet-aligned buffer; only marking muxers get data markers.
    const bool ts = std::strcmp(context_->oformat->name, "mpegts") == 0;
    adapter_io_ = std::make_unique<AdapterIo>(target.adapter, target.private_data, ts,
                                              MarksItsBytes(context_->oformat));
    context_->pb = adapter_io_->Context();
    // The flag tells libav that pb belongs to the caller; adapter_io_ owns and frees it.
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return;
  }
  AVIOContext* io = nullptr;
  // avio_open2 takes the format options too and removes those the protocol consumes before the
  // muxer sees the rest.
  const int ret = avio_open2(&io, url_.c_str(), AVIO_FLAG_WRITE, &context_->interrupt_callback,
                             options_.format_options.Address());
  if (ret < 0) Fail("Error opening output", url_, ret);
  opened_io_.reset(io);
  context_->pb = io;
}

void EncoderOutput::Initialize() {
  // The option is in seconds: 0.7 gives a max_delay of 700000 microseconds.
  context_->max_delay = static_cast<int>(options_.mux_delay_seconds * AV_TIME_BASE);
  // Options no muxer here takes (another muxer's, a protocol's) stay in the
  // dictionary and have no effect, as with the ffmpeg tool.
  const int ret = avformat_init_output(context_.get(), options_.format_options.Address());
  if (ret < 0) Fail("Error initializing output", url_, ret);
}

void EncoderOutput::WriteHeader() {
  const int ret = avformat_write_header(context_.get(), nullptr);
  if (ret < 0) Fail("Error writing header of output", url_, ret);
  header_written_ = true;
}

void EncoderOutput::Write(const AVPacket* pkt) {
  // Packets of input streams this output does not map, or without a dts, are dropped.
  if (pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= by_input_.size() ||
      pkt->dts == AV_NOPTS_VALUE) {
    return;
  }
  for (size_t index : by_input_[pkt->stream_index]) {
    OutputStream& os = streams_[index];
    // Encoded streams get frames through WriteFrame, not packets.
    if (os.encoder) continue;
    // A copy starts at a key frame: what comes before it cannot be decoded.
    if (!os.started && !(pkt->flags & AV_PKT_FLAG_KEY)) continue;
    os.started = true;
    // Each output gets its own reference, since sending consumes the packet and one input packet
    // may feed several outputs.
    const int ret = av_packet_ref(scratch_.get(), pkt);
    if (ret < 0) Fail("Error copying a packet for", url_, ret);
    Send(os, scratch_.get());
  }
}

bool EncoderOutput::Encodes(int input_index) const {
  if (input_index < 0 || static_cast<size_t>(input_index) >= by_input_.size()) return false;
  for (size_t index : by_input_[input_index]) {
    if (streams_[index].encoder) return true;
  }
  return false;
}

void EncoderOutput::WriteFrame(int input_index, const AVFrame* frame) {
  if (input_index < 0 || static_cast<size_t>(input_index) >= by_input_.size()) return;
  for (size_t index : by_input_[input_index]) {
    OutputStream& os = streams_[index];
    if (!os.encoder) continue;
    // Encoder packets without a dts are dropped; the rest are muxed in the encoder's time base.
    os.encoder->Encode(frame, [&](AVPacket* pkt, AVRational time_base) {
      if (pkt->dts == AV_NOPTS_VALUE) return;
      Mux(os, pkt, time_base);
    });
  }
}

void EncoderOutput::Send(OutputStream& os, AVPacket* pkt) {
  if (!os.bsf) {
    Mux(os, pkt, os.source_time_base);
    return;
  }
  // On success the filter takes the packet's reference, on failure the unref frees it, so scratch_
  // is empty either way.
  int ret = av_bsf_send_packet(os.bsf.get(), pkt);
  av_packet_unref(pkt);
  if (ret < 0) Fail("Error filtering a packet for", url_, ret);
  // One packet in may give none or several out; EAGAIN and EOF end the loop normally, any other
  // code is an error.
  while ((ret = av_bsf_receive_packet(os.bsf.get(), filtered_.get())) >= 0) {
    Mux(os, filtered_.get(), os.bsf->time_base_out);
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    Fail("Error filtering a packet for", url_, ret);
  }
}

void EncoderOutput::MakeMonotonic(OutputStream& os, AVPacket* pkt) const {
  if (pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
    pkt->pts = pkt->dts;
  }
  if (os.last_mux_dts != AV_NOPTS_VALUE) {
    const bool strict = !(context_->oformat->flags & AVFMT_TS_NONSTRICT);
    // Strict muxers need dts to rise by at least 1, others accept an equal one: after 100 a strict
    // muxer turns dts 90 into 101 and a pts of 95 into 101.
    const int64_t min_dts = os.last_mux_dts + (strict ? 1 : 0);
    if (pkt->dts < min_dts) {
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts) {
        pkt->pts = std::max(pkt->pts, min_dts);
      }
      pkt->dts = min_dts;
    }
  }
  os.last_mux_dts = pkt->dts;
}

void EncoderOutput::Mux(OutputStream& os, AVPacket* pkt, AVRational time_base) {
  // Converted from the producer's base (source, filter or encoder) to the stream's final base
  // before any check.
  av_packet_rescale_ts(pkt, time_base, os.stream->time_base);
  pkt->stream_index = os.stream->index;
  pkt->pos = -1;
  MakeMonotonic(os, pkt);
  const AVRational tb = os.stream->time_base;
  // The span runs from the lowest dts to the highest dts plus duration over all streams: a first
  // dts of 0 and a last packet at 4 s lasting 40 ms give 4040000 microseconds.
  const int64_t dts_us = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  const int64_t end_us = dts_us + av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
  if (first_dts_us_ == AV_NOPTS_VALUE || dts_us < first_dts_us_) {
    first_dts_us_ = dts_us;
  }
  if (end_us_ == AV_NOPTS_VALUE || end_us > end_us_) end_us_ = end_us;
  if (os.counts_frames) ++video_packets_;
  // av_interleaved_write_frame takes the packet's reference and leaves it blank, so scratch_ and
  // filtered_ are ready for reuse.
  const int ret = av_interleaved_write_frame(context_.get(), pkt);
  if (ret < 0) FailWrite(ret);
}

void EncoderOutput::FailWrite(int error) const {
  // An adapter's own reason, when it has one, says more than the EIO it returns to libav.
  if (adapter_io_ && !adapter_io_->LastError().empty()) {
    throw std::runtime_error("Error writing output " + url_ + ": " + adapter_io_->LastError());
  }
  Fail("Error writing output", url_, error);
}

void EncoderOutput::Drain(OutputStream& os) {
  if (os.encoder) {
    // A null frame flushes the encoder; its remaining packets are muxed.
    os.encoder->Encode(nullptr, [&](AVPacket* pkt, AVRational time_base) {
      if (pkt->dts != AV_NOPTS_VALUE) Mux(os, pkt, time_base);
    });
    return;
  }
  if (!os.bsf) return;
  // A null packet ends the filter's stream so it hands out what it held back; errors here only end
  // the loop.
  av_bsf_send_packet(os.bsf.get(), nullptr);
  while (av_bsf_receive_packet(os.bsf.get(), filtered_.get()) >= 0) {
    Mux(os, filtered_.get(), os.bsf->time_base_out);
  }
}

std::string EncoderOutput::Finish() {
  // Only the first call does anything; later calls, the destructor's included, return empty.
  if (finished_) return {};
  finished_ = true;
  std::string error;
  if (header_written_) {
    try {
      // A drain failure is recorded, not thrown, so the trailer is still written and the I/O still
      // closed.
      for (OutputStream& os : streams_) Drain(os);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A stop aborts the task's deadline to end blocked input reads; the
    // trailer must still be written whole (an HLS muxer rewrites its
    // playlist here), so the output stops listening to it now.
    context_->interrupt_callback = AVIOInterruptCB{nullptr, nullptr};
    const int ret = av_write_trailer(context_.get());
    if (ret < 0 && error.empty()) {
      error = "Error writing trailer of output " + url_ + ": " + AvErrorText(ret);
    }
  }
  try {
    if (adapter_io_) adapter_io_->Close();
  } catch (const std::exception& e) {
    if (error.empty()) error = "Error closing output " + url_ + ": " + e.what();
  } catch (...) {
    if (error.empty()) error = "Error closing output " + url_;
  }
  // pb is detached before opened_io_ closes it, so the context never points at a closed I/O.
  context_->pb = nullptr;
  opened_io_.reset();
  return error;
}

int64_t EncoderOutput::BytesWritten() const {
  if (adapter_io_) return adapter_io_->BytesWritten();
  if (opened_io_) return avio_tell(opened_io_.get());
  return 0;
}

int64_t EncoderOutput::DurationUs() const {
  if (first_dts_us_ == AV_NOPTS_VALUE) return 0;
  return end_us_ - first_dts_us_;
}

}  // namespace vorn::media
