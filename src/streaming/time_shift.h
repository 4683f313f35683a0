#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/connection.h"

namespace vorn {

class TVORN_HttpStreamer;

// One line of a recording folder's "index.txt" as the readers split it: the
// time before the first "=", the file name before the first ":" of the rest,
// and the rest as a signed 64-bit position (0 when it is not a number). The
// recorder's index writer owns the format; this is its reading side.
struct IndexEntry {
  std::string Time;
  std::string FileName;
  int64_t Pos = 0;
};
IndexEntry ParseIndexLine(std::string_view line);
// Only the time of a line, for the search that compares it first.
std::string_view IndexTimeOf(std::string_view line);

// Whether a request's format may take part in a recording folder's path or
// a temporary file's name: not when it holds "/", "\", ":" or "..".
bool IsSafeStreamFormat(const std::string& Format_);

// The temporary file of a range download inside folder: the time part of
// StartTime without ":", the millisecond tick, "-" and a serial number that
// no other range of this process shares, then "." and the format.
std::string RangeTempFileName(const std::string& folder, const std::string& StartTime,
                              const std::string& Format_, uint64_t tick, uint64_t serial);

// Time-shifted playback from StartTime, paced behind the wall clock by the
// distance between StartTime and the request, following the recording as it
// grows until the day changes, the client goes or ForceClose is set.
http::Task<void> StreamTimeShiftImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                     std::string StartTime, std::string Format_);

// The recording between StartTime and EndTime of StartTime's day, assembled
// in a temporary file and sent with its length. The temporary file is gone
// when this returns, however it ends.
http::Task<void> DownloadRangeImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                   std::string StartTime, std::string EndTime, std::string Format_);

}  // namespace vorn
