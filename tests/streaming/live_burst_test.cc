#include "streaming/live_burst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ts_packets.h"

namespace vorn {
namespace {

using testing::TsPackets;

std::vector<uint8_t> Concat(const std::vector<LiveBurst::Slice>& slices) {
  std::vector<uint8_t> out;
  for (const auto& s : slices) out.insert(out.end(), s.chunk->begin() + s.offset, s.chunk->end());
  return out;
}

// Feeds the stream in chunks of chunk_size bytes; the kept bytes must be the
// stream from the start point's packet to its end, shared with the chunks
// fed (never copied), or nothing.
TEST(LiveBurstTest, KeepsTheBytesSinceTheLastStartPoint) {
  static const struct {
    const char* name;
    const char* letters;
    size_t chunk_size;
    size_t limit;
    std::optional<size_t> start;  // packet index
  } kCases[] = {
      {"one packet per chunk", "PMKCCVC", 188, 1 << 20, 0},
      {"start inside a chunk", "VCPMKCC", 188 * 3, 1 << 20, 2},
      {"tables in one chunk, key frame in the next", "VCCPMKCC", 188 * 5, 1 << 20, 3},
      {"chunks not packet-aligned", "VCCPMKCCVC", 100, 1 << 20, 3},
      {"the newer start point wins", "PMKCCPMKCC", 188 * 2, 1 << 20, 5},
      {"no start point yet", "VCCVCPM", 188, 1 << 20, std::nullopt},
      {"past the limit none is kept", "PMKCCCCC", 188, 188 * 7, std::nullopt},
      {"exactly the limit is kept", "PMKCCCCC", 188, 188 * 8, 0},
      {"kept again at the next start point", "PMKCCCCCPMKC", 188, 188 * 6, 8},
      {"limit 0 keeps nothing", "PMKCC", 188, 0, std::nullopt},
  };
  for (const auto& c : kCases) {
    const std::vector<uint8_t> ts = TsPackets(c.letters);
    LiveBurst burst;
    burst.SetLimit(c.limit);
    std::vector<SharedChunk> fed;
    for (size_t at = 0; at < ts.size(); at += c.chunk_size) {
      const size_t end = std::min(ts.size(), at + c.chunk_size);
      fed.push_back(
          std::make_shared<const std::vector<uint8_t>>(ts.begin() + at, ts.begin() + end));
      burst.Add(fed.back());
    }
    const auto slices = burst.Slices();
    if (!c.start) {
      EXPECT_TRUE(slices.empty()) << c.name;
      EXPECT_EQ(burst.Bytes(), 0u) << c.name;
      continue;
    }
    const std::vector<uint8_t> want(ts.begin() + *c.start * 188, ts.end());
    EXPECT_EQ(Concat(slices), want) << c.name;
    EXPECT_EQ(burst.Bytes(), want.size()) << c.name;
    for (const auto& s : slices) {
      EXPECT_NE(std::find(fed.begin(), fed.end(), s.chunk), fed.end()) << c.name;
    }
  }
}

TEST(LiveBurstTest, ResetDropsTheKeptBytesAndStartsAFreshStream) {
  LiveBurst burst;
  burst.SetLimit(1 << 20);
  const auto first = std::make_shared<const std::vector<uint8_t>>(TsPackets("PMKC"));
  burst.Add(first);
  ASSERT_EQ(burst.Slices().size(), 1u);
  burst.Reset();
  EXPECT_TRUE(burst.Slices().empty());
  // The next run's stream starts again at offset 0, packet-aligned.
  const auto second = std::make_shared<const std::vector<uint8_t>>(TsPackets("VCPMKC"));
  burst.Add(second);
  const auto slices = burst.Slices();
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].chunk, second);
  EXPECT_EQ(slices[0].offset, 2 * 188u);
}

TEST(LiveBurstTest, OtherFormatsKeepNothing) {
  LiveBurst burst;
  burst.SetLimit(1 << 20);
  std::vector<uint8_t> flv = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
  flv.resize(1000);
  burst.Add(std::make_shared<const std::vector<uint8_t>>(flv));
  burst.Add(std::make_shared<const std::vector<uint8_t>>(TsPackets("PMKC")));
  EXPECT_TRUE(burst.Slices().empty());
}

}  // namespace
}  // namespace vorn
