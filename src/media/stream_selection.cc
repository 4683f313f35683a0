/*
 * Chooses which input streams an output takes. With no maps, AutomaticSelection takes the
 * highest-scoring video stream and the highest-scoring audio stream, then the first subtitle
 * stream whose kind suits the muxer's subtitle codec. A default disposition scores highest, then
 * pixel count or channel count. With maps, each map in turn appends or removes the indices of the
 * streams it matches. Afterwards every stream of a disabled media type is dropped.
 * MatchesSpecifier turns libavformat's errors into exceptions, which ApplyMap and
 * SelectOutputStreams let propagate to the caller.
 */
#include "media/stream_selection.h"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vorn::media {
namespace {

// A default stream outranks any other, as in the ffmpeg tool.
constexpr int64_t kDefaultBonus = 100'000'000;

bool Disabled(const OutputOptionSet& options, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return options.no_video;
    case AVMEDIA_TYPE_AUDIO:
      return options.no_audio;
    case AVMEDIA_TYPE_SUBTITLE:
      return options.no_subtitle;
    case AVMEDIA_TYPE_DATA:
      return options.no_data;
    default:
      return false;
  }
}

// An attached picture scores 1 even when marked default, so real video with a nonzero size
// outranks cover art. Example: a default 1920x1080 stream scores 100,000,000 + 2,073,600, which
// beats 8,294,400 for a non-default 3840x2160 stream.
int64_t Score(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  int64_t score = (st->disposition & AV_DISPOSITION_DEFAULT) ? kDefaultBonus : 0;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 1;
    score += int64_t{par->width} * par->height;
  } else {
    score += par->ch_layout.nb_channels;
  }
  return score;
}

int BestOfType(const AVFormatContext* input, AVMediaType type) {
  int best = -1;
  int64_t best_score = -1;
  // The comparison is strict, so on a tie the earlier stream wins. Starting best_score at -1 lets
  // a stream that scores 0 still be taken. The result is -1 only when no stream has the type.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    if (st->codecpar->codec_type != type) continue;
    const int64_t score = Score(st);
    if (score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  return best;
}

// Returns -1 when libavcodec knows no descriptor for the codec, 0 when the codec is neither text
// nor bitmap (teletext, for example), and otherwise its text and bitmap flags.
int SubtitleProps(AVCodecID id) {
  const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
  if (desc == nullptr) return -1;
  return desc->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB);
}

// A subtitle stream is taken only when the muxer's own subtitle codec is of
// the same kind (text or bitmap); teletext, which is neither, goes to any.
int FirstCarriedSubtitle(const AVFormatContext* input, const AVOutputFormat* format) {
  // Without an encoder for the muxer's subtitle codec, no subtitle stream is taken at all.
  if (avcodec_find_encoder(format->subtitle_codec) == nullptr) return -1;
  const int out_props = SubtitleProps(format->subtitle_codec);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const int in_props = SubtitleProps(par->codec_id);
    // For example, a text input with a bitmap output is skipped. An input or output whose kind is
    // 0 is always taken. An unknown input codec (-1) is skipped when the output has a kind.
    if ((in_props > 0 && (in_props & out_props)) || (in_props == 0 || out_props == 0)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<int> AutomaticSelection(const AVFormatContext* input, const AVOutputFormat* format,
                                    const OutputOptionSet& options) {
  std::vector<int> chosen;
  // Video and audio are chosen only when the muxer has a default codec for that type.
  if (!options.no_video && format->video_codec != AV_CODEC_ID_NONE) {
    if (int v = BestOfType(input, AVMEDIA_TYPE_VIDEO); v >= 0) {
      chosen.push_back(v);
    }
  }
  if (!options.no_audio && format->audio_codec != AV_CODEC_ID_NONE) {
    if (int a = BestOfType(input, AVMEDIA_TYPE_AUDIO); a >= 0) {
      chosen.push_back(a);
    }
  }
  if (!options.no_subtitle) {
    if (int s = FirstCarriedSubtitle(input, format); s >= 0) {
      chosen.push_back(s);
    }
  }
  return chosen;
}

// A negative map erases every copy of each matching index already chosen, while a positive map
// appends. Two positive maps that match the same stream therefore list it twice.
void ApplyMap(AVFormatContext* input, const StreamMapOption& map, std::vector<int>& chosen) {
  bool matched = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (!MatchesSpecifier(input, input->streams[i], map.specifier)) continue;
    matched = true;
    if (map.negative) {
      std::erase(chosen, static_cast<int>(i));
    } else {
      chosen.push_back(static_cast<int>(i));
    }
  }
  // A negative map that matches nothing is accepted silently; only a positive, non-optional map
  // throws.
  if (!matched && !map.negative && !map.optional) {
    throw std::invalid_argument("Stream map '" + map.text + "' matches no streams");
  }
}

}  // namespace

bool MatchesSpecifier(AVFormatContext* context, AVStream* stream, const std::string& specifier) {
  // An empty specifier matches without calling into libavformat.
  if (specifier.empty()) return true;
  const int ret = avformat_match_stream_specifier(context, stream, specifier.c_str());
  if (ret < 0) {
    throw std::invalid_argument("Invalid stream specifier: " + specifier);
  }
  return ret > 0;
}

std::vector<int> SelectOutputStreams(AVFormatContext* input, const AVOutputFormat* format,
                                     const OutputOptionSet& options) {
  if (options.maps.empty()) {
    return AutomaticSelection(input, format, options);
  }
  std::vector<int> chosen;
  for (const StreamMapOption& map : options.maps) ApplyMap(input, map, chosen);
  // Filtering runs after every map, so "-vn" drops video even when a map names it explicitly.
  std::erase_if(chosen,
                [&](int i) { return Disabled(options, input->streams[i]->codecpar->codec_type); });
  return chosen;
}

}  // namespace vorn::media
