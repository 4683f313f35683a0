#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vorn::http {
namespace {

std::string Show(const std::optional<std::vector<ByteRangeItem>>& items) {
  if (!items) return "invalid";
  std::string out;
  for (const ByteRangeItem& s : *items) {
    if (!out.empty()) out += ",";
    out +=
        (s.first ? std::to_string(*s.first) : "") + "-" + (s.last ? std::to_string(*s.last) : "");
  }
  return out;
}

TEST(ByteRange, ParsesRangeSetsAndRefusesAnythingElse) {
  struct Case {
    const char* value;
    const char* parsed;
  };
  const Case cases[] = {
      {"bytes=0-499", "0-499"},
      {"bytes=500-", "500-"},
      {"bytes=-500", "-500"},
      {"BYTES=1-2", "1-2"},
      {"  bytes=1-2  ", "1-2"},
      {"bytes=0-0, -1", "0-0,-1"},
      {"bytes=1-2,,3-4", "1-2,3-4"},
      {"bytes=5-5", "5-5"},
      {"bytes=99999999999999999999-", "9223372036854775807-"},
      {"bytes=", "invalid"},
      {"bytes=,", "invalid"},
      {"bytes=5-4", "invalid"},
      {"bytes=-", "invalid"},
      {"bytes=a-1", "invalid"},
      {"bytes=1-b", "invalid"},
      {"bytes=+1-2", "invalid"},
      {"bytes=1 -2", "invalid"},
      {"bytes=1-2;x", "invalid"},
      {"bytes 1-2", "invalid"},
      {"ranges=1-2", "invalid"},
      {"bytes=1-2, x", "invalid"},
      {"", "invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(ParseByteRanges(c.value)), c.parsed) << c.value;
}

TEST(ByteRange, ResolvesOneRangeAgainstTheSize) {
  using Kind = ResolvedRange::Kind;
  struct Case {
    const char* value;
    int64_t size;
    Kind kind;
    int64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-9", 100, Kind::kPartial, 0, 9},
      {"bytes=90-", 100, Kind::kPartial, 90, 99},
      {"bytes=90-1000", 100, Kind::kPartial, 90, 99},
      {"bytes=99-99", 100, Kind::kPartial, 99, 99},
      {"bytes=-10", 100, Kind::kPartial, 90, 99},
      {"bytes=-1000", 100, Kind::kPartial, 0, 99},
      {"bytes=0-", 100, Kind::kPartial, 0, 99},
      {"bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::kWhole, 0, 0},
      {"bytes=9-1", 100, Kind::kWhole, 0, 0},
      {"", 100, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    const ResolvedRange r = ResolveRange(c.value, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.value << " of " << c.size;
    if (c.kind == Kind::kPartial) {
      EXPECT_EQ(r.first, c.first) << c.value;
      EXPECT_EQ(r.last, c.last) << c.value;
    }
  }
}

}  // namespace
}  // namespace vorn::http
