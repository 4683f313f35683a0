/*
 * Checks the parsing of request times against a fixed clock, which the fixture sets before each
 * test and clears after it. StrToDateTimeEx reads date-time texts loosely and throws EConvertError
 * on what it cannot convert. TimeDiffInSeconds gives the signed, rounded difference of two times
 * of day. ParseRequestTime yields both the converted value and a time-of-day text, and returns
 * nothing when the text after the first T is not a strict time of day.
 */
#include "streaming/request_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/clock.h"

namespace vorn {
namespace {

class RequestTimeTest : public ::testing::Test {
 protected:
  // A fixed clock keeps the two-digit year window steady. TearDown puts the real clock back so
  // that later tests are not affected.
  void SetUp() override {
    SetClockForTesting([] { return DateTime::Compose(2026, 5, 4, 12, 0, 0); });
  }
  void TearDown() override { SetClockForTesting(nullptr); }
};

TEST_F(RequestTimeTest, StrToDateTimeExReadsRequestTimes) {
  struct Case {
    const char* text;
    DateTime expected;
  };
  // Separators are read loosely: a space in place of T, junk between T and the time, one-digit
  // fields, surrounding blanks and a missing time are all accepted. A fraction of .25 becomes 250
  // ms.
  const Case cases[] = {
      {"2024-03-01T10:30:15", DateTime::Compose(2024, 3, 1, 10, 30, 15)},
      {"2024-03-01T10:30", DateTime::Compose(2024, 3, 1, 10, 30, 0)},
      {"2024-03-01 10:30:15", DateTime::Compose(2024, 3, 1, 10, 30, 15)},
      {"2024-03-01Tx 10:30:15", DateTime::Compose(2024, 3, 1, 10, 30, 15)},
      {"2024-3-1T9:05", DateTime::Compose(2024, 3, 1, 9, 5, 0)},
      {"2024-03-01T10:30:15.25", DateTime::Compose(2024, 3, 1, 10, 30, 15, 250)},
      {"  2024-03-01T23:59:59  ", DateTime::Compose(2024, 3, 1, 23, 59, 59)},
      {"2024-02-29T00:00:00", DateTime::Compose(2024, 2, 29)},
      {"2024-03-01", DateTime::Compose(2024, 3, 1)},
      {"2024-03-01T", DateTime::Compose(2024, 3, 1)},
      // Two-digit years fall within 1976..2075 when now is 2026.
      {"24-03-01T10:00", DateTime::Compose(2024, 3, 1, 10, 0, 0)},
      {"80-03-01T10:00", DateTime::Compose(1980, 3, 1, 10, 0, 0)},
      {"75-03-01T10:00", DateTime::Compose(2075, 3, 1, 10, 0, 0)},
      // A time alone lands on the zero day of the original date type.
      {"10:30", DateTime::Compose(1899, 12, 30, 10, 30, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToDateTimeEx(c.text), c.expected) << c.text;
  }
}

TEST_F(RequestTimeTest, StrToDateTimeExRejectsWhatDoesNotConvert) {
  // Impossible dates, hour 24, minute or second 60, an hour without minutes, slashes, trailing
  // text, escaped colons and five-digit fields all throw.
  for (const char* text :
       {"", "garbage", "2024-02-30T10:00:00", "2023-02-29T10:00", "2024-13-01T10:00",
        "2024-03-01T24:00:00", "2024-03-01T10:60", "2024-03-01T10:00:60", "2024-03-01T10",
        "2024/03/01T10:00", "2024-03-01T10:00:00x", "2024-03-01T10%3A00",
        "2024-03-01T10:00:", "2024-03-01T100:00", "20240-03-01T10:00"}) {
    EXPECT_THROW(StrToDateTimeEx(text), EConvertError) << text;
  }
}

TEST_F(RequestTimeTest, TimeDiffInSecondsRoundsToWholeSeconds) {
  struct Case {
    const char* t1;
    const char* t2;
    int32_t seconds;
  };
  // The result is t2 minus t1, rounded to whole seconds: 10:00:00.4 to 10:00:01 is 0.6 s and gives
  // 1, while 0.4 s gives 0. There is no wrap at midnight, so 23:59:59 to 00:00:00 is -86399.
  const Case cases[] = {
      {"10:00:00", "10:00:20", 20},  {"10:00:20", "10:00:00", -20},
      {"10:00:00", "10:00:00", 0},   {"23:59:59", "00:00:00", -86399},
      {"10:00", "10:01:30", 90},     {"10:00:00.4", "10:00:01", 1},
      {"10:00:00.6", "10:00:01", 0}, {"00:00:00", "23:59:59", 86399},
      {" 9:5:3", "09:05:04", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeDiffInSeconds(c.t1, c.t2), c.seconds) << c.t1 << " -> " << c.t2;
  }
}

TEST_F(RequestTimeTest, TimeDiffInSecondsRejectsTextsThatAreNoTimes) {
  // An empty time is what playback gets when the index has no further line.
  for (const char* bad : {"", "5", "10:00:00=00001.ts:0", "25:00:00", "2024-03-01T10:00:00"}) {
    // Both argument positions are checked, because either side may receive a bad text.
    EXPECT_THROW(TimeDiffInSeconds(bad, "10:00:00"), EConvertError) << bad;
    EXPECT_THROW(TimeDiffInSeconds("10:00:00", bad), EConvertError) << bad;
  }
}

TEST_F(RequestTimeTest, ParseRequestTimePadsMissingSecondsOfATimeText) {
  struct Case {
    const char* request;
    const char* time_of_day;
  };
  // Missing seconds are padded with :00, but nothing else changes: the one-digit hour in 9:05 and
  // the fraction .250 stay as written. DT must be the same instant that StrToDateTimeEx gives.
  const Case cases[] = {
      {"2024-03-01T10:30", "10:30:00"},
      {"2024-03-01T10:30:15", "10:30:15"},
      {"2024-03-01T9:05", "9:05:00"},
      {"2024-03-01T10:30:15.250", "10:30:15.250"},
      {"10:30", "10:30:00"},
  };
  for (const Case& c : cases) {
    const std::optional<RequestTime> t = ParseRequestTime(c.request);
    ASSERT_TRUE(t.has_value()) << c.request;
    EXPECT_EQ(t->TimeOfDay, c.time_of_day) << c.request;
    EXPECT_EQ(t->DT.Ms(), StrToDateTimeEx(c.request).Ms()) << c.request;
  }
}

// Whatever follows the first "T" that is not a time of day finds nothing,
// even where the date-time parser would skip its way to a time.
TEST_F(RequestTimeTest, ParseRequestTimeFindsNothingForOtherTimeTexts) {
  for (const char* request :
       {"2024-03-01T/../../../var/tmp/09:11:30", "2024-03-01T..%2F09:11:30", "2024-03-01T 10:30",
        "2024-03-01T10:30 ", "2024-03-01T10T20", "2024-03-01T10:30:", "2024-03-01T10:30:15.",
        "2024-03-01T10:30:15.1234", "2024-03-01T103:30", "2024-03-01T10", "2024-03-01T",
        "2024-03-01", "2024-03-01T10-30", "xT10:3a"}) {
    EXPECT_FALSE(ParseRequestTime(request).has_value()) << request;
  }
}

TEST_F(RequestTimeTest, ParseRequestTimeRejectsValuesThatDoNotConvert) {
  // These have a well-formed time or no T at all, so they reach conversion and throw. xT10:30 here
  // throws while xT10:3a above finds nothing, so the form of the time text is judged before the
  // date is converted.
  for (const char* request :
       {"", "tomorrow", "2024-13-01T10:30", "2024-03-01T25:00", "2024-03-01T10:60", "xT10:30"}) {
    EXPECT_THROW(ParseRequestTime(request), EConvertError) << request;
  }
}

}  // namespace
}  // namespace vorn
