#include "media/library_check.h"

#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vorn::media {
namespace {

struct LibraryVersion {
  const char* name;
  unsigned linked;
  unsigned header_major;
};

bool HasProtocol(const char* name) {
  void* opaque = nullptr;
  while (const char* protocol = avio_enum_protocols(&opaque, 1)) {
    if (std::strcmp(protocol, name) == 0) return true;
  }
  return false;
}

std::string CheckVersions() {
  const LibraryVersion versions[] = {
      {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_MAJOR},
      {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_MAJOR},
      {"libavutil", avutil_version(), LIBAVUTIL_VERSION_MAJOR},
      {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_MAJOR},
      {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR},
      {"libswscale", swscale_version(), LIBSWSCALE_VERSION_MAJOR},
  };
  for (const LibraryVersion& v : versions) {
    if (AV_VERSION_MAJOR(v.linked) != v.header_major) {
      return std::string(v.name) + " major version " + std::to_string(AV_VERSION_MAJOR(v.linked)) +
             " does not match " + std::to_string(v.header_major);
    }
  }
  return {};
}

}  // namespace

std::string CheckLinkedLibraries() {
  if (std::string problem = CheckVersions(); !problem.empty()) return problem;
  for (const char* name : {"mpegts"}) {
    if (av_find_input_format(name) == nullptr) {
      return std::string("demuxer ") + name + " is missing";
    }
  }
  for (const char* name : {"mpegts", "mpeg", "vob", "mp4", "hls"}) {
    if (av_guess_format(name, nullptr, nullptr) == nullptr) {
      return std::string("muxer ") + name + " is missing";
    }
  }
  for (const char* name : {"udp", "file"}) {
    if (!HasProtocol(name)) return std::string("protocol ") + name + " is missing";
  }
  return {};
}

void SetLibraryLogging(bool silent) { av_log_set_level(silent ? AV_LOG_QUIET : AV_LOG_ERROR); }

}  // namespace vorn::media
