#include "http/io_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "http/http_server.h"
#include "http/response.h"
#include "http/serial_queue.h"
#include "raw_client.h"
#include "support/test_host.h"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using vorn::testing::RawClient;

// The threads of the process before a test starts its own. ThreadSanitizer
// starts a thread of its own with the first thread of the program: one
// thread made and joined first puts it among them.
int ThreadsBefore() {
  std::thread([] {}).join();
  return test_support::ThreadCount();
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An owner makes a pool, runs servers on it and ends it after them, as often
// as it likes in one process. Servers end with connections still open (one
// kept alive between requests, one in the middle of its head) and queued
// work: the pool then joins its threads and destroys its context with what
// it still holds, without running a handler against a server that is gone
// (AddressSanitizer) or leaving anything behind (LeakSanitizer).
TEST(IoPoolTest, EndsAfterItsServersWithItsThreadsJoinedTwiceInOneProcess) {
  const int before = ThreadsBefore();
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> queued{0};
    std::weak_ptr<boost::asio::steady_timer> pending;
    std::atomic<bool> ran{false};
    {
      IoPool pool(3);
      EXPECT_EQ(pool.ThreadCount(), 3);
      EXPECT_EQ(test_support::ThreadCount(), before + 3) << "round " << round;
      // Declared before the server: still connected when it ends.
      std::unique_ptr<RawClient> kept;
      std::unique_ptr<RawClient> partial;
      HttpServer server(pool);
      HttpServer::Limits limits;
      limits.keep_alive = true;
      server.SetLimits(limits);
      server.SetHandler([](const Request&, Connection&, Response& resp) -> Task<void> {
        resp.SetText("ok");
        co_return;
      });
      server.SetDefaultPort(0);
      server.Activate();
      kept = std::make_unique<RawClient>(server.LocalPort());
      kept->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_NE(kept->Read(1, 5s), "");
      partial = std::make_unique<RawClient>(server.LocalPort());
      partial->Send("GET / HT");
      ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 2; }));
      SerialQueue queue(pool);
      for (int i = 0; i < 3; ++i) queue.Post([&queued] { ++queued; });
      queue.Drain();
      // A timer that owns itself and is due in an hour: destroyed with the
      // context, unrun, and its memory freed.
      auto timer = std::make_shared<boost::asio::steady_timer>(pool.Context(), 1h);
      pending = timer;
      timer->async_wait([timer, &ran](const boost::system::error_code&) { ran = true; });
    }
    EXPECT_TRUE(pending.expired()) << "round " << round;
    EXPECT_FALSE(ran) << "round " << round;
    EXPECT_EQ(queued, 3);
    EXPECT_EQ(test_support::ThreadCount(), before) << "round " << round;
  }
}

}  // namespace
}  // namespace vorn::http
