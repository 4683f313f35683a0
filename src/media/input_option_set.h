#ifndef VORN_MEDIA_INPUT_OPTION_SET_H_
#define VORN_MEDIA_INPUT_OPTION_SET_H_

#include <string>

#include "media/av_handles.h"

namespace vorn::media {

// The input options of a task, sorted as the ffmpeg tool sorts them: its own
// options, and the demuxer and protocol options handed to
// avformat_open_input.
struct InputOptionSet {
  bool realtime = false;  // -re
  std::string format;     // -f
  int stream_loop = 0;    // -stream_loop: extra passes, -1 without end
  Dictionary format_options;
  Dictionary codec_options;  // decoder options, unused while copying

  // Throws std::invalid_argument with a message naming the bad option.
  static InputOptionSet Parse(const std::string& text);
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_INPUT_OPTION_SET_H_
