#include "service/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

namespace vorn {
namespace {

// Work queued before the worker goes is done, on the worker's own thread,
// and the destructor returns only after it.
TEST(WorkerThreadTest, FinishesQueuedWorkThenJoins) {
  std::atomic<int> done{0};
  std::atomic<bool> other_thread{false};
  const auto caller = std::this_thread::get_id();
  {
    WorkerThread worker;
    for (int i = 0; i < 3; ++i) {
      boost::asio::post(worker.Context(), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (std::this_thread::get_id() != caller) other_thread = true;
        done.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(done.load(), 3);
  EXPECT_TRUE(other_thread.load());
}

}  // namespace
}  // namespace vorn
