#pragma once

// A real stream server on a free port, a recording folder written by the
// test and a clock that runs at wall speed from a chosen start: the ground
// of the time-shift and range download tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../http/raw_client.h"
#include "common/clock.h"
#include "platform/file_system.h"
#include "platform/main_loop.h"
#include "stream_server_parts.h"
#include "streaming/http_streamer.h"
#include "support/test_system.h"
#include "ts_packets.h"

namespace vorn {
namespace recorded_stream_testing {

using testing::RawClient;

using namespace std::chrono_literals;

inline constexpr const char* kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
    "cache-control: no-cache\r\n\r\n";
inline const size_t kHeadSize = std::strlen(kHead);

inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Bytes that tell their file and position, so that order and gaps show.
inline std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed * 13) % 251);
  return s;
}

// A real stream server on a free port with the main loop on a thread of its
// own, a recording folder written by the test, and a clock that runs at wall
// speed from a chosen start.
class RecordingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder(
        std::string("vorn_timeshift_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
    rec_ = dir_ / "rec";
    temp_ = dir_ / "temp";
    std::filesystem::create_directories(rec_);
    std::filesystem::create_directories(temp_);
    env_.Set("Temp", temp_.string().c_str());

    SetNow(DateTime::Compose(2024, 3, 2, 12, 0, 0));
    SetClockForTesting([this] {
      const auto elapsed =
          std::chrono::steady_clock::now().time_since_epoch().count() - origin_ticks_.load();
      return DateTime::FromMs(base_ms_.load() +
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::duration(elapsed))
                                  .count());
    });
    loop_thread_ = std::thread([] { platform::MainLoop::Instance().Run(); });
    streamer_ = std::make_unique<TVORN_HttpStreamer>(
        0, "Test TV", 0,
        [this](TVORN_HttpStreamer*, const std::string&, DateTime, std::string& APath) {
          ++get_path_calls_;
          APath = rec_.string() + platform::kPathDelim;
        },
        parts_.Shared());
    port_ = streamer_->LocalPort();
  }

  void TearDown() override {
    streamer_.reset();
    platform::MainLoop::Instance().Quit();
    loop_thread_.join();
    platform::MainLoop::Instance().Restart();
    SetClockForTesting(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The clock shows `now` at this moment and runs on from there.
  void SetNow(DateTime now) {
    base_ms_ = now.Ms();
    origin_ticks_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(rec_ / name, std::ios::binary) << bytes;
  }
  void WriteIndex(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteFile("index.txt", text);
  }
  void AppendIndex(const std::string& line) {
    std::ofstream(rec_ / "index.txt", std::ios::binary | std::ios::app) << line << "\r\n";
  }

  // Two recording files of 2000 and 1500 bytes and their index, with a
  // change of file at 10:00:04.
  void WriteTsRecording() {
    f1_ = Pattern(2000, 1);
    f2_ = Pattern(1500, 2);
    WriteFile("00001.ts", f1_);
    WriteFile("00002.ts", f2_);
    WriteIndex({"10:00:00=00001.ts:0", "10:00:00=00001.ts:100", "10:00:01=00001.ts:600",
                "10:00:02=00001.ts:1100", "10:00:03=00001.ts:1600", "10:00:04=00002.ts:300",
                "10:00:05=00002.ts:800", "10:00:06=00002.ts:1300"});
  }

  // Two MPEG-TS recordings with key frames (see TsPackets) and their index:
  // 00001.ts has start points at packets 0 and 8, 00002.ts begins mid-GOP
  // and has its first at packet 8. Index lines fall mid-GOP.
  void WriteGopRecording() {
    const auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    f1_ = text(testing::TsPackets("PMKCVCVCPMKCVCVC"));
    f2_ = text(testing::TsPackets("VCVCVCVCPMKCVCVC"));
    WriteFile("00001.ts", f1_);
    WriteFile("00002.ts", f2_);
    const auto line = [](const char* time, const char* file, int packet) {
      return std::string(time) + "=" + file + ":" + std::to_string(packet * 188);
    };
    WriteIndex({line("10:00:00", "00001.ts", 0), line("10:00:01", "00001.ts", 3),
                line("10:00:02", "00001.ts", 6), line("10:00:03", "00001.ts", 10),
                line("10:00:04", "00001.ts", 13), line("10:00:05", "00002.ts", 0),
                line("10:00:06", "00002.ts", 2), line("10:00:07", "00002.ts", 5),
                line("10:00:08", "00002.ts", 9), line("10:00:09", "00002.ts", 12),
                line("10:00:10", "00002.ts", 14)});
  }

  std::unique_ptr<RawClient> Ask(const std::string& query) {
    auto c = std::make_unique<RawClient>(port_);
    c->Send("GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return c;
  }
  testing::Answer Fetch(const std::string& query) { return testing::Parse(Ask(query)->ReadAll()); }

  bool TempFolderEmpty() const {
    const auto vorn = temp_ / "VORN";
    return !std::filesystem::exists(vorn) || std::filesystem::is_empty(vorn);
  }

  std::filesystem::path dir_, rec_, temp_;
  test_support::EnvironmentGuard env_;  // "Temp" names temp_
  std::atomic<int64_t> base_ms_{0};
  std::atomic<int64_t> origin_ticks_{0};
  std::thread loop_thread_;
  testing::StreamServerParts parts_;
  std::unique_ptr<TVORN_HttpStreamer> streamer_;
  uint16_t port_ = 0;
  std::atomic<int> get_path_calls_{0};
  std::string f1_, f2_;
};

}  // namespace recorded_stream_testing
}  // namespace vorn
