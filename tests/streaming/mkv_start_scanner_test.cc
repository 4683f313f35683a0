#include "streaming/mkv_start_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mkv_bytes.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::MkvCluster;
using testing::MkvHeader;

// A stream of clusters (block letters each) and the indices of the clusters
// that are start points.
const struct {
  const char* name;
  bool video;
  std::vector<std::string> clusters;
  std::vector<size_t> starts;
} kCases[] = {
    {"key frame first", true, {"Kv", "vv", "Kvv"}, {0, 2}},
    {"audio before the key frame", true, {"aaKv", "avav", "aK"}, {0, 2}},
    {"a frame before the key frame", true, {"vKv", "avK", "K"}, {2}},
    {"no video block in the cluster", true, {"aa", "Kv"}, {1}},
    {"audio only: every cluster", false, {"aa", "a"}, {0, 1}},
};

Bytes Stream(bool video, const std::vector<std::string>& clusters, std::vector<uint64_t>* at) {
  Bytes out = MkvHeader(video);
  for (const std::string& c : clusters) {
    at->push_back(out.size());
    const Bytes cluster = MkvCluster(c);
    out.insert(out.end(), cluster.begin(), cluster.end());
  }
  return out;
}

// Fed in chunks of every size from 1 byte to the whole stream: each call
// returns the last start point decided within its bytes.
TEST(MkvStartScannerTest, FindsClustersThatBeginAtAKeyFrameWhereverChunksEnd) {
  for (const auto& c : kCases) {
    std::vector<uint64_t> cluster_at;
    const Bytes mkv = Stream(c.video, c.clusters, &cluster_at);
    std::vector<uint64_t> want;
    for (size_t i : c.starts) want.push_back(cluster_at[i]);
    for (size_t chunk = 1; chunk <= mkv.size(); chunk += chunk < 64 ? 1 : 97) {
      MkvStartScanner scanner;
      std::vector<uint64_t> got;
      for (size_t at = 0; at < mkv.size(); at += chunk) {
        const size_t n = std::min(chunk, mkv.size() - at);
        if (auto found = scanner.Feed(mkv.data() + at, n)) got.push_back(*found);
      }
      EXPECT_TRUE(scanner.Active()) << c.name;
      EXPECT_EQ(scanner.Position(), mkv.size()) << c.name;
      if (chunk == 1) {
        EXPECT_EQ(got, want) << c.name;
      } else {
        // Several start points in one call: the last is returned.
        ASSERT_FALSE(got.empty()) << c.name << " chunk " << chunk;
        EXPECT_EQ(got.back(), want.back()) << c.name << " chunk " << chunk;
        for (uint64_t g : got) {
          EXPECT_NE(std::find(want.begin(), want.end(), g), want.end()) << c.name;
        }
      }
    }
  }
}

TEST(MkvStartScannerTest, PendingWhileTheClusterHasNoVideoBlockYet) {
  const Bytes header = MkvHeader();
  const Bytes cluster = MkvCluster("aaK");
  MkvStartScanner scanner;
  scanner.Feed(header.data(), header.size());
  EXPECT_FALSE(scanner.PendingStart());
  EXPECT_FALSE(scanner.VideoSeen());
  // The cluster up to the end of its second audio block.
  const size_t head = 12 + 9 + 1 + 2 * (9 + 44);
  scanner.Feed(cluster.data(), head);
  EXPECT_EQ(scanner.PendingStart(), header.size());
  EXPECT_EQ(scanner.Feed(cluster.data() + head, cluster.size() - head), header.size());
  EXPECT_TRUE(scanner.VideoSeen());
  EXPECT_FALSE(scanner.PendingStart());
}

TEST(MkvStartScannerTest, StopsOnWhatItCannotRead) {
  const Bytes flv = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  const Bytes unknown_cluster = testing::Cat(
      {MkvHeader(), Bytes{0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       Bytes(40, 0)});
  for (const Bytes& bytes : {flv, unknown_cluster}) {
    MkvStartScanner scanner;
    EXPECT_FALSE(scanner.Feed(bytes.data(), bytes.size()));
    EXPECT_FALSE(scanner.Active());
    EXPECT_EQ(scanner.Position(), bytes.size());
  }
  MkvStartScanner scanner;
  scanner.Feed(flv.data(), flv.size());
  scanner.Reset();
  EXPECT_TRUE(scanner.Active());
  EXPECT_EQ(scanner.Position(), 0u);
}

}  // namespace
}  // namespace vorn
