#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::http {

// One range of a "Range: bytes=..." request header: "first-last",
// "first-" (no last) or "-suffix" (no first; last holds the suffix length).
// Numbers too large for 64 bits read as the largest value.
struct ByteRangeItem {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
};

// The ranges of a Range header's value; nullopt when the value is not a
// well-formed "bytes" range set, which a server ignores. The unit is matched
// regardless of letter case; blanks may surround the ranges and commas.
std::optional<std::vector<ByteRangeItem>> ParseByteRanges(std::string_view value);

// How a Range header applies to a body of size bytes.
struct ResolvedRange {
  enum class Kind {
    kWhole,          // no header, a malformed one, or several ranges
    kPartial,        // one satisfiable range: bytes first..last
    kUnsatisfiable,  // one range that starts past the end (416)
  };
  Kind kind = Kind::kWhole;
  int64_t first = 0;
  int64_t last = -1;  // inclusive
};
ResolvedRange ResolveRange(std::string_view value, int64_t size);

}  // namespace vorn::http
