#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../http/raw_client.h"
#include "common/clock.h"
#include "platform/main_loop.h"
#include "streaming/http_streamer.h"
#include "streaming/index_search_cache.h"

namespace vorn {
namespace {

std::string TimeText(int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return buf;
}

constexpr int kN = IndexSearchCache::kLinesPerCheckpoint;

TEST(IndexSearchCache, ScanKeepsTheLargestTimeBeforeEveryCheckpoint) {
  IndexSearchCache::Scan scan({0, ""});
  // Times rise, then fall back (a clock set back) below earlier ones.
  for (int i = 0; i < 3 * kN; ++i) {
    const int second = i < 2 * kN ? 36000 + i : 30000 + i;
    scan.Passed(TimeText(second), (i + 1) * 10);
  }
  ASSERT_EQ(scan.Found().size(), 3u);
  EXPECT_EQ(scan.Found()[0].offset, kN * 10);
  EXPECT_EQ(scan.Found()[0].max_before, TimeText(36000 + kN - 1));
  EXPECT_EQ(scan.Found()[1].max_before, TimeText(36000 + 2 * kN - 1));
  // The earlier times after the set-back do not lower the maximum.
  EXPECT_EQ(scan.Found()[2].max_before, TimeText(36000 + 2 * kN - 1));
}

TEST(IndexSearchCache, StartsAtTheLastCheckpointThatCannotHoldTheMatch) {
  IndexSearchCache cache;
  const IndexSearchCache::FileId id{1, 2, 3};
  IndexSearchCache::Scan scan({0, ""});
  for (int i = 0; i < 4 * kN; ++i) scan.Passed(TimeText(36000 + i), (i + 1) * 10);
  cache.Extend("/x/index.txt", id, scan);
  ASSERT_EQ(cache.CheckpointCount("/x/index.txt"), 4u);

  struct Case {
    int target;
    int64_t offset;
  };
  const Case cases[] = {
      {35000, 0},             // before every line
      {36000, 0},             // the first line
      {36000 + kN - 1, 0},    // the last line before the first checkpoint
      {36000 + kN, kN * 10},  // the first line after it
      {36000 + 3 * kN + 5, 3 * kN * 10},
      {50000, 4 * kN * 10},  // past everything known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache.StartFor("/x/index.txt", id, 1 << 20, TimeText(c.target)).offset, c.offset)
        << TimeText(c.target);
  }
  EXPECT_EQ(cache.StartFor("/y/index.txt", id, 1 << 20, "23:00:00").offset, 0);
  // Another file at the same path, or the same one shorter: start over.
  EXPECT_EQ(cache.StartFor("/x/index.txt", {1, 2, 4}, 1 << 20, "23:00:00").offset, 0);
  EXPECT_EQ(cache.CheckpointCount("/x/index.txt"), 0u);
  cache.Extend("/x/index.txt", id, scan);
  EXPECT_EQ(cache.StartFor("/x/index.txt", id, 4 * kN * 10 - 1, "23:00:00").offset, 0);
  EXPECT_EQ(cache.CheckpointCount("/x/index.txt"), 0u);
}

TEST(IndexSearchCache, OnlyAScanFromTheKnownPartExtendsIt) {
  IndexSearchCache cache;
  const IndexSearchCache::FileId id{1, 2, 3};
  IndexSearchCache::Scan first({0, ""});
  for (int i = 0; i < kN; ++i) first.Passed(TimeText(36000 + i), (i + 1) * 10);
  cache.Extend("/x/index.txt", id, first);
  // Began further than anything known: its maxima lack the lines skipped.
  IndexSearchCache::Scan detached({kN * 20, TimeText(36000)});
  for (int i = 0; i < kN; ++i) detached.Passed(TimeText(30000), kN * 20 + (i + 1) * 10);
  cache.Extend("/x/index.txt", id, detached);
  EXPECT_EQ(cache.CheckpointCount("/x/index.txt"), 1u);
  // Continuing from the known checkpoint adds to it.
  IndexSearchCache::Scan next(cache.StartFor("/x/index.txt", id, 1 << 20, "23:00:00"));
  for (int i = 0; i < kN; ++i) next.Passed(TimeText(36000 + kN + i), kN * 10 + (i + 1) * 10);
  cache.Extend("/x/index.txt", id, next);
  EXPECT_EQ(cache.CheckpointCount("/x/index.txt"), 2u);
}

TEST(IndexSearchCache, ForgetsTheLeastRecentlyUsedFiles) {
  IndexSearchCache cache;
  IndexSearchCache::Scan scan({0, ""});
  for (int i = 0; i < kN; ++i) scan.Passed(TimeText(36000 + i), (i + 1) * 10);
  for (size_t f = 0; f <= IndexSearchCache::kMaxFiles; ++f) {
    cache.Extend("/d" + std::to_string(f), {1, f + 1, 0}, scan);
    if (f > 0) cache.StartFor("/d0", {1, 1, 0}, 1 << 20, "23:00:00");  // keeps /d0 in use
  }
  EXPECT_EQ(cache.CheckpointCount("/d0"), 1u);
  EXPECT_EQ(cache.CheckpointCount("/d1"), 0u);
  EXPECT_EQ(cache.CheckpointCount("/d2"), 1u);
}

// Through a real stream server: whatever the order of the requests and
// however the index grows between them, a range starts where a plain scan
// from the first line finds its match.
class CachedSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_cached_search_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("Temp", (dir_ / "temp").c_str(), 1);
    SetClockForTesting([] { return DateTime::Compose(2024, 3, 2, 12, 0, 0); });
    loop_ = std::thread([] { platform::MainLoop::Instance().Run(); });
    streamer_ = std::make_unique<TVORN_HttpStreamer>(
        0, "T", 0, [this](TVORN_HttpStreamer*, const std::string&, DateTime, std::string& p) {
          p = dir_.string() + "/";
        });
  }
  void TearDown() override {
    streamer_.reset();
    platform::MainLoop::Instance().Quit();
    loop_.join();
    platform::MainLoop::Instance().Restart();
    SetClockForTesting(nullptr);
    ::unsetenv("Temp");
    std::filesystem::remove_all(dir_);
  }

  void AddLines(int from, int to, const std::function<int(int)>& second_of) {
    std::ofstream out(dir_ / "index.txt", std::ios::binary | std::ios::app);
    for (int i = from; i < to; ++i) {
      times_.push_back(TimeText(second_of(i)));
      out << times_.back() << "=00001.ts:" << i * 4 << "\r\n";
    }
  }
  // The position a range starting at target begins at, by a plain scan.
  int64_t Expected(const std::string& target) const {
    for (size_t i = 0; i < times_.size(); ++i) {
      if (times_[i] >= target) return static_cast<int64_t>(i) * 4;
    }
    return -1;
  }
  int64_t Asked(const std::string& target) {
    const auto a = testing::Parse(testing::Get(
        streamer_->LocalPort(), "/?start=2024-03-01T" + target + "&end=2024-03-01T23:59:59"));
    if (a.status != 200 || a.body.empty()) return -1;
    // Each 4-byte group of the data file holds its own offset.
    return std::stoll(a.body.substr(0, 8), nullptr, 16);
  }

  std::filesystem::path dir_;
  std::thread loop_;
  std::unique_ptr<TVORN_HttpStreamer> streamer_;
  std::vector<std::string> times_;
};

TEST_F(CachedSearchTest, MatchesAPlainScanInAnyOrderWhileTheIndexGrows) {
  // The data file: 8 hex digits of each even group's offset, so a body names
  // where it starts.
  std::string data;
  for (int i = 0; i < 40000; i += 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", i * 4);
    data += buf;
  }
  std::ofstream(dir_ / "00001.ts", std::ios::binary) << data;
  // Rising from 10:00:00 to 10:16:39, then the clock goes back to 09:30:00
  // and rises past where it was; the recorder then goes on from 10:20:00.
  // Targets after 10:16:39 make searches run through the set-back lines.
  AddLines(0, 1000, [](int i) { return 36000 + i; });
  AddLines(1000, 4000, [](int i) { return 34200 + (i - 1000); });
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pick(35900, 38500);
  int checked = 0;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 40; ++k) {
      // Even lines only, so that a body starts at a named offset.
      std::string target = TimeText(pick(rng));
      const int64_t expected = Expected(target);
      if (expected < 0 || expected % 8 != 0) continue;
      EXPECT_EQ(Asked(target), expected) << target;
      ++checked;
    }
    AddLines(4000 + round * 1000, 5000 + round * 1000, [](int i) { return 37200 + i - 4000; });
  }
  EXPECT_GT(checked, 40);
  EXPECT_GT(IndexSearchCache::Instance().CheckpointCount((dir_ / "index.txt").string()), 10u);
}

}  // namespace
}  // namespace vorn
