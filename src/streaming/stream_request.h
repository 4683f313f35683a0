#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

// What a stream server's query asks for, with the values as the query gave
// them (start and end are parsed later, by the stream that uses them).
struct StreamRequest {
  enum class Kind { kLive, kTimeShift, kRange };
  Kind kind = Kind::kLive;
  std::string StartTime;
  std::string EndTime;
  std::string Format_;
};

// Parses a raw query: "%3A" (upper case only) becomes ":", then start=, end=
// and format= are taken in that order only; an empty format becomes "MP2T"
// for HttpHeader 0 and "mp3" for 1.
StreamRequest ParseStreamRequest(const std::string& RawQuery, int32_t HttpHeader);

// The response head of a stream: status line, content type by HttpHeader,
// keep-alive, no caching, and the length only when a file follows.
std::string BuildHttpHeader(int32_t HttpHeader, std::optional<int64_t> FileSize,
                            const std::string& Format_);

}  // namespace vorn
