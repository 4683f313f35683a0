#ifndef VORN_MEDIA_OUTPUT_OPTION_SET_H_
#define VORN_MEDIA_OUTPUT_OPTION_SET_H_

#include <string>
#include <utility>
#include <vector>

#include "media/av_handles.h"

namespace vorn::media {

// One "-map" argument: [-]0[:specifier][?].
struct StreamMapOption {
  bool negative = false;
  bool optional = false;
  std::string specifier;  // stream specifier within input 0; empty = all
  std::string text;       // as written, for messages
};

// A per-stream option value such as "-c:v copy" or "-bsf:a aac_adtstoasc".
struct PerStreamValue {
  std::string specifier;  // empty = every stream
  std::string value;
};

// "-metadata[:g|:s[:SPEC]] key=value".
struct MetadataOption {
  bool per_stream = false;
  std::string specifier;
  std::string key;
  std::string value;
};

// A codec option by name with its stream specifier, kept for the encoders.
struct CodecOption {
  std::string name;
  std::string specifier;
  std::string value;
};

// The output options of one output, sorted as the ffmpeg tool sorts them.
struct OutputOptionSet {
  std::string format;  // -f
  std::vector<StreamMapOption> maps;
  bool no_video = false;
  bool no_audio = false;
  bool no_subtitle = false;
  bool no_data = false;
  std::vector<PerStreamValue> codecs;
  std::vector<PerStreamValue> bitstream_filters;
  // Settings of encoded streams.
  std::vector<PerStreamValue> filters;         // -vf, -af, -filter
  std::vector<PerStreamValue> sizes;           // -s
  std::vector<PerStreamValue> frame_rates;     // -r
  std::vector<PerStreamValue> pixel_formats;   // -pix_fmt
  std::vector<PerStreamValue> sample_rates;    // -ar
  std::vector<PerStreamValue> channel_counts;  // -ac
  std::vector<PerStreamValue> aspects;         // -aspect (display aspect ratio)
  std::vector<PerStreamValue> qscales;         // -q, -qscale
  std::vector<PerStreamValue> key_frames;      // -force_key_frames
  std::vector<MetadataOption> metadata;
  std::vector<std::pair<int, int>> stream_ids;  // output index, id
  bool movflags_given = false;
  double mux_delay_seconds = 0.7;  // -muxdelay, the ffmpeg tool's default
  Dictionary format_options;       // muxer, generic format and protocol options
  std::vector<CodecOption> codec_options;

  // Throws std::invalid_argument with a message naming the bad option.
  static OutputOptionSet Parse(const std::string& text);
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_OUTPUT_OPTION_SET_H_
