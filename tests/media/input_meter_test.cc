/*
 * Checks InputMeter's two readings over a table of packet timings. BitsPerSecond averages the
 * bytes of the last five whole seconds before the current one. SecondsSinceData measures from the
 * last packet, or from creation when there is none.
 */
#include "media/input_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vorn::media {
namespace {

using std::chrono::milliseconds;

struct Packet {
  int64_t at_ms;  // after the meter's creation
  int64_t bytes;
};

struct Case {
  const char* name;
  std::vector<Packet> packets;
  int64_t now_ms;
  int64_t bits_per_second;
  // Seconds from the last packet, or from the meter's creation, to now_ms.
  double age_seconds;
};

TEST(InputMeterTest, BitRateOverTheLastWholeSecondsAndAgeOfTheLastPacket) {
  const Case cases[] = {
      {"nothing yet: age counts from creation", {}, 7250, 0, 7.25},
      {"steady 1000 bytes a second",
       {{0, 1000},
        {1000, 1000},
        {2000, 1000},
        {3000, 1000},
        {4000, 1000},
        {5000, 1000},
        {6000, 500}},
       6500,
       8000,
       0.5},
      {"the current second is not counted yet", {{5100, 1000}, {5200, 1000}}, 5300, 0, 0.1},
      {"packets of one second add up", {{4100, 300}, {4500, 300}, {4900, 400}}, 5000, 1600, 0.1},
      {"seconds older than the window fall out",
       {{0, 50000}, {1000, 1000}, {6000, 1000}},
       6500,
       1600,
       0.5},
      {"a stall: the rate falls to 0 and the age grows",
       {{0, 1000}, {1000, 1000}, {2000, 1000}},
       8000,
       0,
       6.0},
      {"a slot reused by a later second starts again from its bytes",
       {{1000, 9000}, {9000, 1000}},
       10000,
       1600,
       1.0},
  };
  // Example, "packets of one second add up": 300 + 300 + 400 bytes in second 4, read at 5000 ms,
  // give 1000 * 8 / 5 = 1600 bits/s. In "seconds older than the window fall out", the 50000 bytes
  // of second 0 are outside the window at 6500 ms and the 6000 ms packet is in the current second,
  // so only second 1's 1000 bytes count. In the slot-reuse case, at 10000 ms only second 9's 1000
  // bytes count, again 1600.
  for (const Case& c : cases) {
    // Every time is an offset from one origin an hour past the clock's zero point, so no packet
    // lands on the clock's zero.
    const auto origin = InputMeter::Clock::time_point{} + std::chrono::hours(1);
    InputMeter meter(origin);
    for (const Packet& p : c.packets) meter.Add(p.bytes, origin + milliseconds(p.at_ms));
    const auto now = origin + milliseconds(c.now_ms);
    EXPECT_EQ(meter.BitsPerSecond(now), c.bits_per_second) << c.name;
    EXPECT_NEAR(meter.SecondsSinceData(now), c.age_seconds, 1e-6) << c.name;
  }
}

}  // namespace
}  // namespace vorn::media
