/*
 * Checks and sets up the FFmpeg libraries the encoder uses. CheckLinkedLibraries compares the
 * linked major versions with the headers, then probes for the required demuxers, muxers and
 * protocols, and returns the first problem as text. LoadLibrariesFrom loads the shared libraries
 * and marks them loaded. Only then is the log callback installed, so a filter set earlier is just
 * stored until the load applies it.
 */
#include "media/library_check.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/shared_library.h"

namespace vorn::media {
namespace {

struct LibraryVersion {
  const char* name;
  unsigned linked;
  unsigned header_major;
};

bool HasProtocol(const char* name) {
  void* opaque = nullptr;
  // With output set to 1, this walks the output protocols, advancing opaque on each call until it
  // returns null.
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

namespace {

std::atomic<LibraryLogFilter> g_log_filter{nullptr};
// Whether LoadLibrariesFrom has loaded the libraries.
std::atomic<bool> g_loaded{false};

// The libraries' default output, with each formatted line passed through
// the filter first.
void FilteredLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > av_log_get_level()) return;
  const LibraryLogFilter filter = g_log_filter.load();
  if (filter == nullptr) {
    av_log_default_callback(avcl, level, fmt, vl);
    return;
  }
  // Carried across calls on the same thread: a message without a trailing newline leaves it at 0,
  // so the next fragment does not get the context prefix again.
  thread_local int print_prefix = 1;
  std::string line(512, '\0');
  int prefix = print_prefix;
  va_list copy;
  // Formatting consumes a va_list, so each attempt works on a copy and vl stays intact for the
  // retry.
  va_copy(copy, vl);
  int needed = av_log_format_line2(avcl, level, fmt, copy, line.data(),
                                   static_cast<int>(line.size()), &prefix);
  va_end(copy);
  if (needed < 0) return;
  // The return value is the length the full line needs. For example, 700 means the 512-byte buffer
  // was too small, so the buffer grows to 701 and the line is formatted again from the saved
  // prefix state.
  if (static_cast<size_t>(needed) >= line.size()) {
    // Never cut a line: a cut could leave half a secret unrecognised.
    line.assign(static_cast<size_t>(needed) + 1, '\0');
    prefix = print_prefix;
    va_copy(copy, vl);
    needed = av_log_format_line2(avcl, level, fmt, copy, line.data(), static_cast<int>(line.size()),
                                 &prefix);
    va_end(copy);
    if (needed < 0) return;
  }
  print_prefix = prefix;
  // Drops the terminator and the unused padding.
  line.resize(std::strlen(line.c_str()));
  const std::string shown = filter(line);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

}  // namespace

void SetLibraryLogFilter(LibraryLogFilter filter) {
  g_log_filter = filter;
  // Before the libraries are loaded, only the filter is stored; LoadLibrariesFrom installs the
  // callback later.
  if (g_loaded) av_log_set_callback(filter != nullptr ? FilteredLog : av_log_default_callback);
}

std::string LoadLibrariesFrom(const std::string& folder) {
  std::vector<std::string> names;
#ifdef VORN_LIBAV_DLLS
  // The DLL names of the FFmpeg this build links, from the build.
  std::string list = VORN_LIBAV_DLLS;
  // Splits the comma-separated list and skips empty entries, so "a,,b" yields a and b. The loop
  // ends once start passes the end of the list.
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
#endif
  std::string problem = platform::LoadSharedLibraries(folder, names);
  if (!problem.empty()) return problem;
  g_loaded = true;
  if (g_log_filter != nullptr) av_log_set_callback(FilteredLog);
  return {};
}

}  // namespace vorn::media
