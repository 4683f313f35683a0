#include "streaming/ts_start_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ts_packets.h"

namespace vorn {
namespace {

using testing::TsPackets;

// A start point: the PAT's packet index, and the index of the key frame's
// packet that makes it one.
struct Start {
  size_t pat;
  size_t key;
};

const struct {
  const char* name;
  const char* letters;
  std::vector<Start> starts;
} kCases[] = {
    {"tables then key frame", "PMKCC", {{0, 2}}},
    {"two GOPs", "PMKCCVCCVCPMKCC", {{0, 2}, {10, 12}}},
    {"audio between tables and key frame", "PMAKC", {{0, 3}}},
    {"audio indicator is no start", "PMKCVCPMACVC", {{0, 2}}},
    {"audio first, video learnt later", "PMACCKC", {{0, 5}}},
    {"no tables before the key frame", "KCCVCC", {}},
    {"tables before an earlier frame are stale", "PMVCCKC", {}},
    {"no key frame", "PMVCVCPMVC", {}},
    {"the last PAT before the key frame counts", "PMCPMKC", {{3, 5}}},
};

// Feeds the stream in two chunks split at every byte: each call returns
// the last start point whose key packet ends within its bytes.
TEST(TsStartScannerTest, FindsStartPointsWhereverChunksEnd) {
  for (const auto& c : kCases) {
    const std::vector<uint8_t> ts = TsPackets(c.letters);
    for (size_t split = 0; split <= ts.size(); ++split) {
      std::optional<uint64_t> want_first;
      std::optional<uint64_t> want_second;
      for (const Start& s : c.starts) {
        const size_t key_end = (s.key + 1) * 188;
        (key_end <= split ? want_first : want_second) = s.pat * 188;
      }
      TsStartScanner scanner;
      EXPECT_EQ(scanner.Feed(ts.data(), split), want_first) << c.name << " split " << split;
      EXPECT_EQ(scanner.Feed(ts.data() + split, ts.size() - split), want_second)
          << c.name << " split " << split;
      EXPECT_TRUE(scanner.Active()) << c.name;
      EXPECT_EQ(scanner.Position(), ts.size()) << c.name;
    }
  }
}

TEST(TsStartScannerTest, OnePacketAtATimeReportsEveryStartPoint) {
  for (const auto& c : kCases) {
    const std::vector<uint8_t> ts = TsPackets(c.letters);
    TsStartScanner scanner;
    std::vector<uint64_t> found;
    for (size_t at = 0; at < ts.size(); at += 188) {
      if (auto s = scanner.Feed(ts.data() + at, 188)) found.push_back(*s);
    }
    std::vector<uint64_t> want;
    for (const Start& s : c.starts) want.push_back(s.pat * 188);
    EXPECT_EQ(found, want) << c.name;
  }
}

TEST(TsStartScannerTest, OtherFormatsTurnItOffUntilReset) {
  // A Matroska header, and TS shifted by one byte (sync lost).
  std::vector<uint8_t> mkv(600, 0);
  mkv[0] = 0x1A;
  mkv[1] = 0x45;
  mkv[2] = 0xDF;
  mkv[3] = 0xA3;
  std::vector<uint8_t> shifted = TsPackets("PMKC");
  shifted.insert(shifted.begin(), 0x00);
  for (const auto* bytes : {&mkv, &shifted}) {
    TsStartScanner scanner;
    EXPECT_EQ(scanner.Feed(bytes->data(), bytes->size()), std::nullopt);
    EXPECT_FALSE(scanner.Active());
    const std::vector<uint8_t> ts = TsPackets("PMKC");
    EXPECT_EQ(scanner.Feed(ts.data(), ts.size()), std::nullopt);
    scanner.Reset();
    EXPECT_TRUE(scanner.Active());
    EXPECT_EQ(scanner.Feed(ts.data(), ts.size()), std::optional<uint64_t>(0));
  }
}

}  // namespace
}  // namespace vorn
