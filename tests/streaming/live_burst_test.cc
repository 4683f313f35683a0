#include "streaming/live_burst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mkv_bytes.h"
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

SharedChunk Chunk(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// A muxer that marks its bytes: each letter a chunk of 100 bytes marked
// H header, S start point, D data. The kept bytes are the header's chunks
// and the chunks from the last start point on, or nothing.
TEST(LiveBurstTest, MarkedStreamsKeepTheHeaderAndTheChunksFromTheLastStartPoint) {
  static const struct {
    const char* name;
    const char* marks;
    size_t limit;
    const char* want;  // indices of the chunks given, in order
  } kCases[] = {
      {"header, then from the last start point", "HHSDDSD", 1 << 20, "0156"},
      {"data before the first start point is not given", "HDDSD", 1 << 20, "034"},
      {"no start point yet", "HHDD", 1 << 20, ""},
      {"no header", "SDSD", 1 << 20, "23"},
      {"past the limit none is kept", "HSDDD", 300, ""},
      {"exactly the limit is kept", "HSDD", 300, "0123"},
      {"kept again at the next start point", "HSDDDSD", 300, "056"},
      {"a header mark later is data", "HSDHD", 1 << 20, "01234"},
      {"limit 0 keeps nothing", "HSD", 0, ""},
  };
  const auto mark_of = [](char c) {
    return c == 'H' ? ChunkMark::kHeader : c == 'S' ? ChunkMark::kStartPoint : ChunkMark::kData;
  };
  for (const auto& c : kCases) {
    LiveBurst burst;
    burst.SetLimit(c.limit);
    std::vector<SharedChunk> fed;
    for (size_t i = 0; c.marks[i] != 0; ++i) {
      fed.push_back(Chunk(std::vector<uint8_t>(100, static_cast<uint8_t>(i))));
      const bool started = burst.Add(fed.back(), mark_of(c.marks[i]));
      EXPECT_EQ(started, c.marks[i] == 'S' && c.limit >= 100) << c.name << " chunk " << i;
    }
    std::vector<SharedChunk> want;
    for (const char* w = c.want; *w != 0; ++w) want.push_back(fed[static_cast<size_t>(*w - '0')]);
    std::vector<SharedChunk> got;
    for (const auto& slice : burst.Slices()) {
      EXPECT_EQ(slice.offset, 0u) << c.name;
      got.push_back(slice.chunk);
    }
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(burst.Bytes(), 100 * want.size()) << c.name;
  }
}

// Matroska marks its header only: the clusters are read for key frames.
TEST(LiveBurstTest, MatroskaGivesTheHeaderAndTheLastClusterThatBeginsAtAKeyFrame) {
  using testing::MkvCluster;
  const std::vector<uint8_t> header = testing::MkvHeader();
  LiveBurst burst;
  burst.SetLimit(1 << 20);
  EXPECT_FALSE(burst.Add(Chunk(header), ChunkMark::kHeader));
  EXPECT_TRUE(burst.Add(Chunk(MkvCluster("aK")), ChunkMark::kData));
  EXPECT_FALSE(burst.Add(Chunk(MkvCluster("vv")), ChunkMark::kData));
  // A key frame cluster split over two chunks, the second with a cluster
  // that does not begin at a key frame.
  const std::vector<uint8_t> keyed = MkvCluster("aKv");
  const std::vector<uint8_t> other = MkvCluster("av");
  const size_t half = 12 + 10 + 20;  // within the audio block
  EXPECT_FALSE(burst.Add(Chunk({keyed.begin(), keyed.begin() + half}), ChunkMark::kData));
  std::vector<uint8_t> rest(keyed.begin() + half, keyed.end());
  rest.insert(rest.end(), other.begin(), other.end());
  EXPECT_TRUE(burst.Add(Chunk(rest), ChunkMark::kData));
  EXPECT_EQ(Concat(burst.Slices()), testing::Cat({header, keyed, other}));
}

// Whether a client joining now may wait for the stream's first start point.
TEST(LiveBurstTest, AwaitsTheFirstStartPointUntilAVideoFrameIsNoneOrTheLimitPasses) {
  static const struct {
    const char* name;
    std::vector<std::string> chunks;  // TS letters, or H/S/D marks with '#'
    std::vector<bool> awaiting;       // after each chunk
  } kCases[] = {
      {"tables and audio, then the key frame", {"PMA", "CPM", "KC"}, {true, true, false}},
      {"the first video frame is no key frame", {"PMA", "VC", "PMKC"}, {true, false, false}},
      {"start point in the first chunk", {"PMKC"}, {false}},
      {"not MPEG-TS", {"#D"}, {true}},
      {"marked: header and data, then a start point", {"#H", "#D", "#S"}, {true, true, false}},
      {"marked: past the limit without one", {"#H", "#D", "#D"}, {true, true, false}},
  };
  for (const auto& c : kCases) {
    LiveBurst burst;
    burst.SetLimit(188 * 4);
    EXPECT_FALSE(burst.AwaitingFirstStart()) << c.name;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const std::string& letters = c.chunks[i];
      if (letters[0] == '#') {
        const ChunkMark mark = letters[1] == 'H'   ? ChunkMark::kHeader
                               : letters[1] == 'S' ? ChunkMark::kStartPoint
                                                   : ChunkMark::kData;
        burst.Add(Chunk(std::vector<uint8_t>(400, 1)), mark);
      } else {
        burst.Add(Chunk(TsPackets(letters)));
      }
      EXPECT_EQ(burst.AwaitingFirstStart(), c.awaiting[i]) << c.name << " chunk " << i;
    }
    burst.Reset();
    EXPECT_FALSE(burst.AwaitingFirstStart()) << c.name;
  }
}

TEST(LiveBurstTest, AGapKeepsTheHeaderAndFindsTransportStreamStartsAgain) {
  LiveBurst marked;
  marked.SetLimit(1 << 20);
  const SharedChunk header = Chunk(std::vector<uint8_t>(50, 1));
  marked.Add(header, ChunkMark::kHeader);
  marked.Add(Chunk(std::vector<uint8_t>(60, 2)), ChunkMark::kStartPoint);
  marked.Gap();
  EXPECT_TRUE(marked.Slices().empty());
  const SharedChunk after = Chunk(std::vector<uint8_t>(70, 3));
  marked.Add(after, ChunkMark::kStartPoint);
  ASSERT_EQ(marked.Slices().size(), 2u);
  EXPECT_EQ(marked.Slices()[0].chunk, header);
  EXPECT_EQ(marked.Slices()[1].chunk, after);

  LiveBurst ts;
  ts.SetLimit(1 << 20);
  ts.Add(Chunk(TsPackets("PMKC")));
  ts.Gap();
  EXPECT_TRUE(ts.Slices().empty());
  const SharedChunk next = Chunk(TsPackets("CPMKC"));
  EXPECT_TRUE(ts.Add(next));
  ASSERT_EQ(ts.Slices().size(), 1u);
  EXPECT_EQ(ts.Slices()[0].offset, 188u);
}

}  // namespace
}  // namespace vorn
