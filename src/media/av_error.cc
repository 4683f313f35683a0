#include "media/av_error.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace vorn::media {

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof(text)) < 0) {
    return fmt::format("Error number {} occurred", error);
  }
  return text;
}

}  // namespace vorn::media
