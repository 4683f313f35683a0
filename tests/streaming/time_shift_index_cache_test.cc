#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../http/raw_client.h"
#include "common/clock.h"
#include "platform/file_system.h"
#include "platform/main_loop.h"
#include "recording/index_search_cache.h"
#include "stream_server_parts.h"
#include "streaming/http_streamer.h"
#include "support/test_system.h"

namespace vorn {
namespace {

std::string TimeText(int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return buf;
}

// Through a real stream server: whatever the order of the requests and
// however the index grows between them, a range starts where a plain scan
// from the first line finds its match.
class CachedSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder("vorn_cached_search_");
    env_.Set("Temp", (dir_ / "temp").string().c_str());
    SetClockForTesting([] { return DateTime::Compose(2024, 3, 2, 12, 0, 0); });
    loop_ = std::thread([] { platform::MainLoop::Instance().Run(); });
    streamer_ = std::make_unique<TVORN_HttpStreamer>(
        0, "T", 0,
        [this](TVORN_HttpStreamer*, const std::string&, DateTime, std::string& p) {
          p = dir_.string() + platform::kPathDelim;
        },
        parts_.Shared());
  }
  void TearDown() override {
    streamer_.reset();
    platform::MainLoop::Instance().Quit();
    loop_.join();
    platform::MainLoop::Instance().Restart();
    SetClockForTesting(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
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
  test_support::EnvironmentGuard env_;  // "Temp" names a folder inside dir_
  std::thread loop_;
  testing::StreamServerParts parts_;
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
  EXPECT_GT(parts_.index_cache.CheckpointCount((dir_ / "index.txt").string()), 10u);
}

}  // namespace
}  // namespace vorn
