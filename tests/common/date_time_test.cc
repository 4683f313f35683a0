/*
 * Checks DateTime's calendar arithmetic. Compose followed by Decode must return every field
 * unchanged, including leap days and instants before 1970. Impossible dates or hours must raise
 * EConvertError. TimeText, Days and AddDays must give the values traced in the last test.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(DateTimeTest, ComposeAndDecodeRoundTrip) {
  struct Case {
    int y, m, d, h, n, s, ms;
  };
  // The cases cover the epoch itself, a leap day, years well before and after 1970, and one
  // millisecond-level instant just before the epoch.
  const Case cases[] = {{1970, 1, 1, 0, 0, 0, 0},     {2024, 2, 29, 23, 59, 59, 999},
                        {1800, 1, 1, 12, 0, 0, 5},    {2100, 12, 31, 0, 0, 1, 0},
                        {1969, 12, 31, 23, 59, 59, 1}};
  for (const Case& c : cases) {
    const DateTime t = DateTime::Compose(c.y, c.m, c.d, c.h, c.n, c.s, c.ms);
    const DateTime::Parts p = t.Decode();
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, c.h);
    EXPECT_EQ(p.minute, c.n);
    EXPECT_EQ(p.second, c.s);
    EXPECT_EQ(p.millisecond, c.ms);
  }
}

TEST(DateTimeTest, RejectsImpossibleDates) {
  // 2023 is not a leap year, so 29 February is rejected. Month 13, year 0 and hour 24 fall outside
  // their ranges.
  EXPECT_THROW(DateTime::Compose(2023, 2, 29), EConvertError);
  EXPECT_THROW(DateTime::Compose(2024, 13, 1), EConvertError);
  EXPECT_THROW(DateTime::Compose(0, 1, 1), EConvertError);
  EXPECT_THROW(DateTime::Compose(2024, 1, 1, 24), EConvertError);
}

TEST(DateTimeTest, TimeTextAndDays) {
  const DateTime t = DateTime::Compose(2024, 5, 1, 14, 5, 9, 400);
  EXPECT_EQ(t.TimeText(), "14:05:09");
  // 23:00 on the day before the epoch is one hour, or -1/24 day, before it. Truncating toward zero
  // would give 0, so -1 shows that Days counts whole days toward the earlier date.
  EXPECT_EQ(DateTime::Compose(1969, 12, 31, 23).Days(), -1);
  // 1 May plus one day decodes to day 2, and the time of day plays no part.
  EXPECT_EQ(t.AddDays(1).Decode().day, 2);
}

}  // namespace
}  // namespace vorn
