#include "streaming/http_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "../http/raw_client.h"
#include "common/helpers.h"
#include "platform/main_loop.h"
#include "stream_server_parts.h"
#include "ts_packets.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

constexpr const char* kLiveHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
    "cache-control: no-cache\r\n\r\n";

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound = 5s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Bytes that tell their own position, so that order and gaps show.
std::vector<uint8_t> Pattern(size_t size, size_t offset) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((offset + i) * 7 % 251);
  return v;
}

class HttpStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    streamer_ = std::make_unique<TVORN_HttpStreamer>(0, "Test TV", 0, nullptr, parts_.Shared());
    port_ = streamer_->LocalPort();
  }
  void TearDown() override { streamer_.reset(); }

  // Connects a live client and waits until the head came and it is listed.
  std::unique_ptr<RawClient> Join(const std::string& host = "127.0.0.1", int rcvbuf = 0) {
    const size_t before = streamer_->LiveClientCount();
    auto c = std::make_unique<RawClient>(port_, host, rcvbuf);
    c->Send("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c->Read(strlen(kLiveHead), 5s), kLiveHead);
    EXPECT_TRUE(WaitFor([&] { return streamer_->LiveClientCount() == before + 1; }));
    return c;
  }

  testing::StreamServerParts parts_;
  std::unique_ptr<TVORN_HttpStreamer> streamer_;
  uint16_t port_ = 0;
};

TEST_F(HttpStreamerTest, LiveHeadIsExactlyTheFiveLinesForEveryMethod) {
  for (const char* method : {"GET", "HEAD", "POST"}) {
    RawClient c(port_);
    c.Send(std::string(method) + " /whatever?format=ts HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.Read(strlen(kLiveHead), 5s), kLiveHead) << method;
    // Nothing follows the head until the encoder writes.
    EXPECT_EQ(c.Read(1, 100ms), "") << method;
    EXPECT_FALSE(c.PeerClosed());
  }
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 3; }));
}

TEST_F(HttpStreamerTest, LiveClientsReceiveIdenticalBytesInOrder) {
  auto a = Join();
  auto b = Join("::1");
  EXPECT_EQ(streamer_->ClientsCounter, 2);
  std::string produced;
  for (size_t i = 0; i < 300; ++i) {
    const auto chunk = Pattern(188 * (1 + i % 10), produced.size());
    produced.append(chunk.begin(), chunk.end());
    streamer_->SendStream2HttpClients(chunk.data(), static_cast<int32_t>(chunk.size()));
  }
  EXPECT_EQ(a->Read(produced.size(), 10s), produced);
  EXPECT_EQ(b->Read(produced.size(), 10s), produced);
}

TEST_F(HttpStreamerTest, EmptyChunksAreIgnored) {
  auto a = Join();
  const uint8_t byte = 1;
  streamer_->SendStream2HttpClients(&byte, 0);
  streamer_->SendStream2HttpClients(&byte, -5);
  EXPECT_EQ(a->Read(1, 150ms), "");
  streamer_->SendStream2HttpClients(&byte, 1);
  EXPECT_EQ(a->Read(1, 5s), "\x01");
}

TEST_F(HttpStreamerTest, DepartedClientIsDroppedAtTheNextChunk) {
  auto stays = Join();
  auto leaves = Join();
  ASSERT_EQ(streamer_->ClientsCounter, 2);
  leaves->Close();
  // Nothing is written meanwhile, so nothing notices.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(streamer_->ClientsCounter, 2);
  const auto chunk = Pattern(1316, 0);
  streamer_->SendStream2HttpClients(chunk.data(), 1316);
  const auto dropped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 1s);
  EXPECT_EQ(streamer_->LiveClientCount(), 1u);
  EXPECT_EQ(stays->Read(1316, 5s), std::string(chunk.begin(), chunk.end()));
}

TEST_F(HttpStreamerTest, StalledClientIsDroppedWithoutHoldingTheEncoder) {
  streamer_->SetMaxQueuedBytes(1024 * 1024);
  auto stalled = Join("127.0.0.1", 4096);
  auto reader = Join();
  constexpr size_t kChunk = 188 * 100;
  constexpr size_t kTotal = 224 * kChunk;  // about 4 MiB
  std::string received;
  std::thread reading([&] { received = reader->Read(kTotal, 30s); });

  // About 19 MB/s: far more than the stalled client's socket buffers hold,
  // well within what a reading client takes even in a sanitizer build.
  std::string produced;
  auto slowest = std::chrono::nanoseconds(0);
  while (produced.size() < kTotal) {
    const auto chunk = Pattern(kChunk, produced.size());
    produced.append(chunk.begin(), chunk.end());
    const auto t0 = std::chrono::steady_clock::now();
    streamer_->SendStream2HttpClients(chunk.data(), static_cast<int32_t>(chunk.size()));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    std::this_thread::sleep_for(1ms);
  }
  reading.join();
  EXPECT_EQ(received.size(), produced.size());
  EXPECT_TRUE(received == produced);
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 1; }));
  EXPECT_EQ(streamer_->LiveClientCount(), 1u);
  // Only a copy and queue appends: far below any socket wait.
  EXPECT_LT(slowest, 200ms);
  // The stalled client got a prefix of the stream and then the close.
  const std::string got = stalled->ReadAll(10s);
  EXPECT_TRUE(stalled->PeerClosed());
  EXPECT_LT(got.size(), produced.size());
  EXPECT_EQ(got, produced.substr(0, got.size()));
}

TEST_F(HttpStreamerTest, EveryClientIsDroppedWhenTheIoThreadsFallAQueueBehind) {
  streamer_->SetMaxQueuedBytes(64 * 1024);
  auto a = Join();
  auto b = Join();
  // Hold every I/O thread, so that no chunk reaches a client's queue.
  auto& pool = parts_.io;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  for (int i = 0; i < pool.ThreadCount(); ++i) {
    boost::asio::post(pool.Context(), [&held, released] {
      ++held;
      released.wait();
    });
  }
  ASSERT_TRUE(WaitFor([&] { return held == pool.ThreadCount(); }));
  const auto chunk = Pattern(18800, 0);
  for (int i = 0; i < 3; ++i) streamer_->SendStream2HttpClients(chunk.data(), 18800);
  EXPECT_EQ(streamer_->LiveClientCount(), 2u);
  // The fourth chunk would put 75,200 bytes on the way: past the bound.
  const auto t0 = std::chrono::steady_clock::now();
  streamer_->SendStream2HttpClients(chunk.data(), 18800);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(streamer_->LiveClientCount(), 0u);
  release.set_value();
  EXPECT_TRUE(WaitFor([&] { return streamer_->ClientsCounter == 0; }));
  for (auto* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->ReadAll(5s), "");
    EXPECT_TRUE(c->PeerClosed());
  }
}

TEST_F(HttpStreamerTest, LiveClientsStayAcrossEncoderRuns) {
  auto a = Join();
  const auto first = Pattern(376, 0);
  streamer_->SendStream2HttpClients(first.data(), 376);
  EXPECT_EQ(a->Read(376, 5s).size(), 376u);
  streamer_->RemoveAllClients();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(streamer_->ClientsCounter, 1);
  const auto second = Pattern(188, 5);
  streamer_->SendStream2HttpClients(second.data(), 188);
  EXPECT_EQ(a->Read(188, 5s), std::string(second.begin(), second.end()));
}

// A client joining mid-stream receives the kept bytes from the last start
// point and then every later chunk: one contiguous run of the stream, under
// whatever setting and limit.
TEST_F(HttpStreamerTest, JoiningClientStartsAtTheLastKeyFrameWithoutGapOrDuplicate) {
  static const struct {
    const char* name;
    bool keyframe_start;
    size_t burst_limit;
    size_t queue_limit;
    bool run_ended;  // the run ends (and the next begins) before the join
    size_t start;    // packet index the joining client starts at
  } kCases[] = {
      {"from the last start point", true, 1 << 20, 1 << 20, false, 3},
      {"next chunk when asked", false, 1 << 20, 1 << 20, false, 8},
      {"next chunk past the burst limit", true, 188 * 4, 1 << 20, false, 8},
      {"next chunk when the burst passes the queue bound", true, 1 << 20, 188 * 4, false, 8},
      {"nothing kept from an ended run", true, 1 << 20, 1 << 20, true, 8},
  };
  // Chunks of two packets; the PAT at packet 3 ends a chunk, its key frame
  // starts the next; the join comes after packet 7.
  const std::vector<uint8_t> ts = testing::TsPackets("VCCPMKCCCCVCCVPMKC");
  for (const auto& c : kCases) {
    SetUp();
    streamer_->SetLiveStart(c.keyframe_start, c.burst_limit);
    auto watcher = Join();
    auto send = [&](size_t from, size_t to) {
      for (size_t p = from; p < to; p += 2) {
        streamer_->SendStream2HttpClients(ts.data() + p * 188, 2 * 188);
      }
    };
    send(0, 8);
    if (c.run_ended) streamer_->RemoveAllClients();
    // Once the watcher has it all, every chunk so far was distributed.
    ASSERT_EQ(watcher->Read(8 * 188, 5s).size(), 8 * 188u) << c.name;
    streamer_->SetMaxQueuedBytes(c.queue_limit);
    RawClient joiner(port_);
    joiner.Send("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    // The head and the kept bytes may come in one read.
    std::string got;
    auto read_to = [&](size_t size) {
      while (got.size() < size) {
        const std::string more = joiner.Read(size - got.size(), 5s);
        if (more.empty()) break;
        got += more;
      }
    };
    read_to(strlen(kLiveHead) + (8 - c.start) * 188);
    ASSERT_TRUE(WaitFor([&] { return streamer_->LiveClientCount() == 2; })) << c.name;
    // One chunk at a time, so that a small queue bound holds the live ones.
    for (size_t p = 8; p < 18; p += 2) {
      send(p, p + 2);
      read_to(got.size() + 2 * 188);
    }
    EXPECT_EQ(got, kLiveHead + std::string(ts.begin() + c.start * 188, ts.end())) << c.name;
    EXPECT_EQ(joiner.Read(1, 100ms), "") << c.name;
    TearDown();
  }
}

// A client that joins after a run's first chunk but before its first start
// point receives nothing until that start point comes, then the bytes from
// it on; a marked stream's client gets the header first. Chunks: letters of
// H header, S start point, D data (100 bytes each); the join comes after
// the chunks before '|'.
TEST_F(HttpStreamerTest, JoiningBeforeTheFirstStartPointWaitsForIt) {
  static const struct {
    const char* name;
    const char* chunks;
    bool waits;        // nothing comes before the next chunk is sent
    const char* want;  // indices of the chunks the joiner gets, in order
  } kCases[] = {
      {"header and data, then the start point", "HD|DSD", true, "034"},
      {"joining after the start point", "HDS|DD", false, "0234"},
      {"joining before the run's first chunk", "|HDSD", false, "0123"},
  };
  for (const auto& c : kCases) {
    SetUp();
    auto watcher = Join();
    const std::string letters = c.chunks;
    std::vector<std::vector<uint8_t>> chunks;
    auto send = [&](size_t i) {
      const char m = letters[i];
      const ChunkMark mark = m == 'H'   ? ChunkMark::kHeader
                             : m == 'S' ? ChunkMark::kStartPoint
                                        : ChunkMark::kData;
      streamer_->SendStream2HttpClients(chunks[i].data(), 100, mark);
    };
    for (size_t i = 0; i < letters.size(); ++i) {
      chunks.push_back(letters[i] == '|' ? std::vector<uint8_t>()
                                         : Pattern(100, 100 * chunks.size()));
    }
    const size_t bar = letters.find('|');
    for (size_t i = 0; i < bar; ++i) send(i);
    ASSERT_EQ(watcher->Read(100 * bar, 5s).size(), 100 * bar) << c.name;
    RawClient joiner(port_);
    joiner.Send("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return streamer_->LiveClientCount() == 2; })) << c.name;
    // The head and the kept bytes may come in one read.
    std::string got;
    auto read_to = [&](size_t size, std::chrono::milliseconds bound) {
      while (got.size() < size) {
        const std::string more = joiner.Read(size - got.size(), bound);
        if (more.empty()) break;
        got += more;
      }
    };
    // A waiting client gets the head only, also while data comes before
    // the start point.
    for (size_t i = bar + 1; i < letters.size() && c.waits && letters[i] != 'S'; ++i) send(i);
    if (c.waits) {
      read_to(strlen(kLiveHead) + 1, 150ms);
      EXPECT_EQ(got, kLiveHead) << c.name;
    }
    for (size_t i = bar + 1; i < letters.size(); ++i) {
      if (!c.waits || letters.find('S', bar) <= i) send(i);
    }
    std::string want = kLiveHead;
    for (const char* w = c.want; *w != 0; ++w) {
      size_t index = static_cast<size_t>(*w - '0');
      if (index >= bar) ++index;  // past the '|'
      want.append(chunks[index].begin(), chunks[index].end());
    }
    read_to(want.size(), 5s);
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(joiner.Read(1, 100ms), "") << c.name;
    TearDown();
  }
}

TEST_F(HttpStreamerTest, PortInUseFailsCreationAlsoAsA16BitAlias) {
  EXPECT_THROW(TVORN_HttpStreamer(port_, "x", 0, nullptr, parts_.Shared()), std::runtime_error);
  EXPECT_THROW(TVORN_HttpStreamer(65536 + port_, "x", 0, nullptr, parts_.Shared()),
               std::runtime_error);
}

TEST_F(HttpStreamerTest, DestroyingTheStreamerEndsItsLiveClients) {
  auto a = Join();
  streamer_.reset();
  EXPECT_EQ(a->ReadAll(5s), "");
  EXPECT_TRUE(a->PeerClosed());
}

// Callbacks that must run on the main loop, with the loop on its own thread.
class HttpStreamerMainLoopTest : public HttpStreamerTest {
 protected:
  void SetUp() override {
    HttpStreamerTest::SetUp();
    loop_thread_ = std::thread([this] {
      main_id_ = std::this_thread::get_id();
      platform::MainLoop::Instance().Run();
    });
  }
  void TearDown() override {
    HttpStreamerTest::TearDown();
    platform::MainLoop::Instance().Quit();
    loop_thread_.join();
    platform::MainLoop::Instance().Restart();
  }
  std::thread loop_thread_;
  std::atomic<std::thread::id> main_id_;
};

TEST_F(HttpStreamerMainLoopTest, OnClientConnectRunsOnTheMainLoopWithTheCount) {
  std::mutex m;
  std::vector<std::pair<int32_t, bool>> calls;
  streamer_->OnClientConnect = [&](http::Connection* sender, int32_t count) {
    std::lock_guard lock(m);
    calls.emplace_back(count, sender != nullptr && std::this_thread::get_id() == main_id_.load());
  };
  {
    auto a = Join();
    EXPECT_EQ(streamer_->ClientsCounter, 1);
    a->Close();
    // The encoder keeps writing; one of its chunks finds the client gone.
    const uint8_t byte = 0;
    ASSERT_TRUE(WaitFor([&] {
      streamer_->SendStream2HttpClients(&byte, 1);
      return streamer_->ClientsCounter == 0;
    }));
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(m);
    return calls.size() == 2;
  }));
  EXPECT_EQ(calls[0], std::make_pair(1, true));
  EXPECT_EQ(calls[1], std::make_pair(0, true));
}

TEST_F(HttpStreamerMainLoopTest, GetPathAsksOnGetPathOnTheMainLoop) {
  const DateTime when = DateTime::Compose(2024, 3, 1, 10, 30, 0);
  streamer_->OnGetPath = [&](TVORN_HttpStreamer* sender, const std::string& ext, DateTime dt,
                             std::string& path) {
    const bool ok =
        sender == streamer_.get() && dt == when && std::this_thread::get_id() == main_id_.load();
    path = (ok ? "/rec/" : "/wrong/") + ext + "/";
  };
  boost::asio::io_context io;
  std::string result;
  boost::asio::co_spawn(
      io, [&]() -> http::Task<void> { result = co_await streamer_->GetPath("ts", when); },
      [](std::exception_ptr) {});
  io.run();
  EXPECT_EQ(result, "/rec/ts/");
}

class BeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vorn_beep_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    SetExePathForTesting(dir_.string() + "/");
  }
  void TearDown() override {
    SetExePathForTesting("");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  testing::StreamServerParts parts_;
};

TEST_F(BeepTest, LoadsBeepFromTheProgramFolderWhenPresent) {
  EXPECT_TRUE(TVORN_HttpStreamer(0, "x", 0, nullptr, parts_.Shared()).msBeep.empty());
  const std::string clip("ID3\0\x01\x02 beep", 11);
  std::ofstream(dir_ / "Beep.mp3", std::ios::binary) << clip;
  const TVORN_HttpStreamer s(0, "x", 1, nullptr, parts_.Shared());
  EXPECT_EQ(std::string(s.msBeep.begin(), s.msBeep.end()), clip);
  EXPECT_EQ(s.TVName, "x");
  EXPECT_EQ(s.HttpHeader, 1);
  EXPECT_EQ(s.ClientsCounter, 0);
  EXPECT_FALSE(s.ForceClose);
}

}  // namespace
}  // namespace vorn
