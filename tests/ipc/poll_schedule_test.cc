#include "ipc/poll_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vorn {
namespace {

// Runs the schedule on a virtual clock and returns the times (ms from the
// start) at which it drains, up to `horizon`.
std::vector<int64_t> DrainTimes(int32_t check_interval, int64_t horizon) {
  PollSchedule schedule(check_interval);
  std::vector<int64_t> drains;
  for (int64_t now = 0; now < horizon;) {
    if (schedule.DrainDue(check_interval)) drains.push_back(now);
    now += schedule.SleepTime().count();
    schedule.Slept();
  }
  return drains;
}

TEST(PollScheduleTest, DrainTimesFollowTheInterval) {
  struct Case {
    int32_t check_interval;
    int64_t horizon;
    std::vector<int64_t> drains;
  };
  const Case cases[] = {
      // A second or more: rounded up to whole seconds, first drain at once.
      {2500, 10000, {0, 3000, 6000, 9000}},
      {1000, 4000, {0, 1000, 2000, 3000}},
      {1001, 5000, {0, 2000, 4000}},
      {3000, 7000, {0, 3000, 6000}},
      // Below a second: every interval.
      {999, 3000, {0, 999, 1998, 2997}},
      {200, 1000, {0, 200, 400, 600, 800}},
      {1, 4, {0, 1, 2, 3}},
      // Zero or negative: every 100 ms.
      {0, 400, {0, 100, 200, 300}},
      {-5, 300, {0, 100, 200}},
      {std::numeric_limits<int32_t>::min(), 200, {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_interval);
    EXPECT_EQ(DrainTimes(c.check_interval, c.horizon), c.drains);
  }
}

TEST(PollScheduleTest, SleepIsCappedAtOneSecond) {
  struct Case {
    int32_t check_interval;
    int64_t sleep_ms;
  };
  const Case cases[] = {{2500, 1000}, {1000, 1000}, {200, 200}, {0, 100}, {-1, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(PollSchedule(c.check_interval).SleepTime().count(), c.sleep_ms) << c.check_interval;
  }
}

TEST(PollScheduleTest, LargestIntervalDoesNotOverflowTheCount) {
  const int32_t largest = std::numeric_limits<int32_t>::max();
  PollSchedule schedule(largest);
  ASSERT_TRUE(schedule.DrainDue(largest));
  // Rounded up, the next drain is due after 2147484 one-second sleeps.
  const int64_t sleeps = (int64_t{largest} + 999) / 1000;
  for (int64_t i = 0; i < sleeps - 1; ++i) {
    schedule.Slept();
    ASSERT_FALSE(schedule.DrainDue(largest)) << i;
  }
  schedule.Slept();
  EXPECT_TRUE(schedule.DrainDue(largest));
}

TEST(PollScheduleTest, IntervalChangedWhileRunningIsHonoured) {
  PollSchedule schedule(5000);
  ASSERT_TRUE(schedule.DrainDue(5000));
  schedule.Slept();
  EXPECT_FALSE(schedule.DrainDue(5000));
  // Lowered to a second: due now, counted from the last drain.
  EXPECT_TRUE(schedule.DrainDue(1000));
}

}  // namespace
}  // namespace vorn
