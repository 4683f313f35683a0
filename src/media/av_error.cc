#include "media/av_error.h"

#include <fmt/format.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace vorn::media {
namespace {

#ifdef _WIN32
// The socket errors FFmpeg reports as AVERROR(E...) on Windows, which the C
// runtime there has no text for: the texts the Linux build gives.
const char* NetworkErrorText(int error) {
  switch (error) {
    case AVERROR(ETIMEDOUT):
      return "Connection timed out";
    case AVERROR(ECONNREFUSED):
      return "Connection refused";
    case AVERROR(ECONNRESET):
      return "Connection reset by peer";
    case AVERROR(ECONNABORTED):
      return "Software caused connection abort";
    case AVERROR(EHOSTUNREACH):
      return "No route to host";
    case AVERROR(ENETUNREACH):
      return "Network is unreachable";
    case AVERROR(EADDRINUSE):
      return "Address already in use";
    case AVERROR(EADDRNOTAVAIL):
      return "Cannot assign requested address";
    case AVERROR(ENOTCONN):
      return "Transport endpoint is not connected";
    default:
      return nullptr;
  }
}
#endif

}  // namespace

std::string AvErrorText(int error) {
#ifdef _WIN32
  if (const char* text = NetworkErrorText(error)) return text;
#endif
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof(text)) < 0) {
    return fmt::format("Error number {} occurred", error);
  }
  return text;
}

}  // namespace vorn::media
