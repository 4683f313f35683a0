#include "streaming/live_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

SharedChunk Chunk(uint8_t tag, size_t size = 188) {
  return std::make_shared<const std::vector<uint8_t>>(size, tag);
}

// Pushes and pops in the pattern given (a number n > 0 pushes n chunks, < 0
// pops -n) and checks that chunks come out in the order they went in, with
// the byte count following, whatever the ring's wrapping and growth.
TEST(LiveClientTest, ChunksLeaveInTheOrderTheyCameAcrossWrapAndGrowth) {
  static const struct {
    const char* name;
    std::vector<int> steps;
  } kCases[] = {
      {"fill then drain", {10, -10}},
      {"wrap without growth", {3, -2, 3, -2, 3, -5}},
      {"grow while wrapped", {3, -2, 6, -7}},
      {"grow twice while wrapped", {4, -3, 20, -10, 30, -41}},
      {"one at a time", {1, -1, 1, -1, 1, -1}},
  };
  for (const auto& c : kCases) {
    LiveClient client(nullptr);
    uint8_t next_in = 0;
    uint8_t next_out = 0;
    size_t queued = 0;
    for (int step : c.steps) {
      for (int i = 0; i < step; ++i) {
        const auto r = client.Push(Chunk(next_in++), 1 << 20);
        EXPECT_EQ(
            r, queued == 0 ? LiveClient::PushResult::kFirstQueued : LiveClient::PushResult::kQueued)
            << c.name;
        queued += 188;
      }
      for (int i = 0; i < -step; ++i) {
        const SharedChunk chunk = client.Pop();
        ASSERT_NE(chunk, nullptr) << c.name;
        EXPECT_EQ((*chunk)[0], next_out++) << c.name;
        queued -= 188;
      }
      EXPECT_EQ(client.QueuedBytes(), queued) << c.name;
    }
    EXPECT_EQ(client.Pop(), nullptr) << c.name;
  }
}

TEST(LiveClientTest, PushPastTheBoundQueuesNothing) {
  LiveClient client(nullptr);
  EXPECT_EQ(client.Push(Chunk(1, 600), 1000), LiveClient::PushResult::kFirstQueued);
  EXPECT_EQ(client.Push(Chunk(2, 400), 1000), LiveClient::PushResult::kQueued);
  EXPECT_EQ(client.Push(Chunk(3, 1), 1000), LiveClient::PushResult::kOverflow);
  EXPECT_EQ(client.QueuedBytes(), 1000u);
  EXPECT_EQ((*client.Pop())[0], 1);
  EXPECT_EQ((*client.Pop())[0], 2);
  EXPECT_EQ(client.Pop(), nullptr);
}

TEST(LiveClientTest, RoomGrownWhileBehindIsGivenBackOnceCaughtUp) {
  LiveClient client(nullptr);
  EXPECT_EQ(client.Capacity(), 0u);  // nothing until the first chunk
  client.Push(Chunk(0), 1 << 20);
  EXPECT_EQ(client.Capacity(), 4u);
  for (int i = 1; i < 200; ++i) client.Push(Chunk(static_cast<uint8_t>(i)), 1 << 20);
  EXPECT_GE(client.Capacity(), 200u);
  for (int i = 0; i < 199; ++i) client.Pop();
  EXPECT_GE(client.Capacity(), 200u);  // still one queued
  client.Pop();
  EXPECT_EQ(client.Capacity(), 0u);
  // A client that keeps up keeps its few entries.
  client.Push(Chunk(0), 1 << 20);
  client.Pop();
  EXPECT_EQ(client.Capacity(), 4u);
}

}  // namespace
}  // namespace vorn
