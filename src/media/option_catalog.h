#ifndef VORN_MEDIA_OPTION_CATALOG_H_
#define VORN_MEDIA_OPTION_CATALOG_H_

#include <string>

namespace vorn::media {

// Which libav option classes know an option name, as the ffmpeg tool asks
// before it sorts a generic option into its format and codec dictionaries.
struct OptionOwners {
  bool format = false;  // AVFormatContext, any muxer, demuxer or protocol
  bool codec = false;   // AVCodecContext or any codec
  bool scaler = false;  // libswscale or libswresample

  bool Any() const { return format || codec || scaler; }
};

OptionOwners FindOptionOwners(const std::string& name);

}  // namespace vorn::media

#endif  // VORN_MEDIA_OPTION_CATALOG_H_
