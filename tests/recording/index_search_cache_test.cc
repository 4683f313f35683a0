#include "recording/index_search_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace vorn
