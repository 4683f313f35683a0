#include "calendar/solar_hijri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/date_time.h"

namespace vorn {
namespace {

// Days since 1970-01-01 by the standard library's calendar, so that the
// references below share no arithmetic with the code under test.
int64_t CivilDays(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}}
      .time_since_epoch()
      .count();
}

std::chrono::year_month_day CivilDate(int64_t days) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

std::string Text(const std::chrono::year_month_day& ymd) {
  return std::to_string(static_cast<int>(ymd.year())) + "-" +
         std::to_string(static_cast<unsigned>(ymd.month())) + "-" +
         std::to_string(static_cast<unsigned>(ymd.day()));
}

struct ShDate {
  int y, m, d;
  bool operator==(const ShDate&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ShDate& s) {
  return os << s.y << "/" << s.m << "/" << s.d;
}

// The arithmetic Solar Hijri calendar: years in 33-year cycles with eight
// leap years at fixed places in each cycle.
bool ArithmeticLeap(int y) {
  static constexpr int kLeapRemainders[] = {1, 5, 9, 13, 17, 22, 26, 30};
  const int r = ((y % 33) + 33) % 33;
  return std::find(std::begin(kLeapRemainders), std::end(kLeapRemainders), r) !=
         std::end(kLeapRemainders);
}

// The same calendar with leap years only where the conversion's table has
// them: 1197 to 1453.
bool TableLeap(int y) { return y >= 1197 && y <= 1453 && ArithmeticLeap(y); }

// A Solar Hijri calendar given by its leap rule and one known day, converting
// by day ordinals: the count of days from 1 Farvardin of kFirstYear.
class ReferenceCalendar {
 public:
  ReferenceCalendar(std::function<bool(int)> leap, ShDate known, int64_t known_civil_days)
      : leap_(std::move(leap)) {
    year_start_.push_back(0);
    for (int y = kFirstYear; y < kLastYear; ++y) {
      year_start_.push_back(year_start_.back() + (leap_(y) ? 366 : 365));
    }
    offset_ = Ordinal(known) - known_civil_days;
  }

  ShDate FromCivilDays(int64_t civil_days) const {
    const int64_t ordinal = civil_days + offset_;
    const auto it = std::upper_bound(year_start_.begin(), year_start_.end(), ordinal) - 1;
    const int y = kFirstYear + static_cast<int>(it - year_start_.begin());
    const int day_of_year = static_cast<int>(ordinal - *it);
    if (day_of_year < 186) return {y, day_of_year / 31 + 1, day_of_year % 31 + 1};
    return {y, (day_of_year - 186) / 30 + 7, (day_of_year - 186) % 30 + 1};
  }

 private:
  static constexpr int kFirstYear = 1100, kLastYear = 1600;

  int64_t Ordinal(const ShDate& s) const {
    const int month_start = s.m <= 7 ? (s.m - 1) * 31 : 186 + (s.m - 7) * 30;
    return year_start_[s.y - kFirstYear] + month_start + s.d - 1;
  }

  std::function<bool(int)> leap_;
  std::vector<int64_t> year_start_;
  int64_t offset_ = 0;
};

ShDate Convert(int y, int m, int d) {
  t_date g;
  g.y = static_cast<uint16_t>(y);
  g.m = static_cast<uint16_t>(m);
  g.d = static_cast<uint16_t>(d);
  t_date sh;
  MToSh(g, sh);
  return {sh.y, sh.m, sh.d};
}

TEST(ShIsKTest, TableDecidesAndTwoDigitYearsMeanThe1300s) {
  struct Case {
    int32_t y;
    bool leap;
  };
  static const Case kCases[] = {
      {99, true},    {0, true},     {3, false},   {4, true},     {-4, true},  // 1296
      {-1, false},                                                            // 1299
      {1399, true},  {1400, false}, {1403, true}, {1402, false}, {1453, true}, {1457, false},
      {1193, false}, {1197, true},  {1358, true}, {1300, true},  {100, false}, {-1300, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(sh_is_k(c.y), c.leap) << c.y;
}

TEST(ShIsKTest, TableIsTheArithmeticRuleFrom1197To1453) {
  for (int y = 1150; y < 1500; ++y) EXPECT_EQ(sh_is_k(y), TableLeap(y)) << y;
}

TEST(MElapsedTest, CountsDaysFrom1980) {
  struct Case {
    int y, m, d;
    int32_t days;
  };
  static const Case kCases[] = {
      {1980, 1, 1, 0},      {1979, 12, 31, -1},      {1981, 1, 1, 366},
      {2024, 3, 20, 16150}, {1900, 1, 1, -29219},    {2100, 12, 31, 44194},
      {1, 1, 1, -722814},   {9999, 12, 31, 2929244}, {2024, 2, 29, 16130},
  };
  for (const Case& c : kCases) {
    t_date m;
    m.y = static_cast<uint16_t>(c.y);
    m.m = static_cast<uint16_t>(c.m);
    m.d = static_cast<uint16_t>(c.d);
    m.h = 23;  // time fields play no part
    EXPECT_EQ(m_elapsed(m), c.days) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(MElapsedTest, ImpossibleDatesRaise) {
  struct Case {
    uint16_t y, m, d;
  };
  static const Case kCases[] = {{2024, 13, 1}, {2024, 2, 30}, {2023, 2, 29}, {0, 1, 1},
                                {2024, 0, 1},  {2024, 1, 0},  {2024, 4, 31}, {10000, 1, 1}};
  for (const Case& c : kCases) {
    t_date m;
    m.y = c.y, m.m = c.m, m.d = c.d;
    EXPECT_THROW(m_elapsed(m), EConvertError) << c.y << "-" << c.m << "-" << c.d;
    t_date sh;
    EXPECT_THROW(MToSh(m, sh), EConvertError);
  }
}

TEST(MToShTest, KnownDates) {
  struct Case {
    int y, m, d;
    ShDate sh;
  };
  static const Case kCases[] = {
      {1980, 1, 1, {1358, 10, 11}},
      {1979, 12, 31, {1358, 10, 10}},
      {1980, 3, 20, {1358, 12, 30}},
      {1980, 3, 21, {1359, 1, 1}},
      {2024, 3, 19, {1402, 12, 29}},
      {2024, 3, 20, {1403, 1, 1}},
      {2025, 3, 20, {1403, 12, 30}},
      {2025, 3, 21, {1404, 1, 1}},
      {2020, 3, 20, {1399, 1, 1}},
      {2021, 3, 21, {1400, 1, 1}},
      {1900, 1, 1, {1278, 10, 11}},
      {1979, 3, 21, {1358, 1, 1}},
      {1815, 3, 22, {1194, 1, 1}},
      {2079, 3, 19, {1457, 12, 29}},
      // Beyond the leap-year table the results drift, as designed.
      {2079, 3, 20, {1458, 1, 1}},
      {2100, 1, 1, {1478, 10, 17}},
      {1815, 3, 21, {1193, 12, 29}},
      {1800, 1, 1, {1178, 10, 7}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Convert(c.y, c.m, c.d), c.sh) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(MToShTest, WritesOnlyTheDateFields) {
  t_date g;
  g.y = 2024, g.m = 3, g.d = 20, g.h = 1, g.n = 2, g.s = 3, g.z = 4;
  t_date sh;
  sh.h = 11, sh.n = 12, sh.s = 13, sh.z = 14;
  MToSh(g, sh);
  EXPECT_EQ(sh.y, 1403);
  EXPECT_EQ(sh.m, 1);
  EXPECT_EQ(sh.d, 1);
  EXPECT_EQ(sh.h, 11);
  EXPECT_EQ(sh.n, 12);
  EXPECT_EQ(sh.s, 13);
  EXPECT_EQ(sh.z, 14);
}

TEST(ShAddTest, MovesFromTheAnchor) {
  struct Case {
    int32_t el;
    ShDate expected;
  };
  static const Case kCases[] = {
      {0, {1358, 10, 11}},   {1, {1358, 10, 12}},    {19, {1358, 10, 30}},
      {20, {1358, 11, 1}},   {365, {1359, 10, 10}},  // 1358 has 366 days: no year step
      {366, {1359, 10, 11}}, {-1, {1358, 10, 10}},   {-10, {1358, 10, 1}},
      {-11, {1358, 9, 30}},  {-365, {1357, 10, 11}}, {-366, {1357, 10, 10}},
      {-286, {1358, 1, 1}},  {-287, {1357, 12, 29}},  // 1357 is a common year
  };
  for (const Case& c : kCases) {
    t_date sh;
    sh.y = 1358, sh.m = 10, sh.d = 11, sh.h = 9;
    sh_add(sh, c.el);
    EXPECT_EQ((ShDate{sh.y, sh.m, sh.d}), c.expected) << c.el;
    EXPECT_EQ(sh.h, 9);
  }
}

// Every day from 1800 to 2100: within the table's years the conversion is the
// arithmetic calendar; everywhere it is exact day counting with the table's
// leap years (the drift outside comes only from the years the table lacks).
TEST(MToShTest, EveryDayFrom1800To2100) {
  const ReferenceCalendar arithmetic(ArithmeticLeap, {1403, 1, 1}, CivilDays(2024, 3, 20));
  const ReferenceCalendar table(TableLeap, {1358, 10, 11}, CivilDays(1980, 1, 1));
  const int64_t agree_from = CivilDays(1815, 3, 22), agree_to = CivilDays(2079, 3, 19);
  int64_t checked = 0, differing = 0;
  for (int64_t day = CivilDays(1800, 1, 1); day <= CivilDays(2100, 12, 31); ++day) {
    const auto ymd = CivilDate(day);
    const ShDate got =
        Convert(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())));
    const ShDate expected_arithmetic = arithmetic.FromCivilDays(day);
    if (day >= agree_from && day <= agree_to) {
      ASSERT_EQ(got, expected_arithmetic) << Text(ymd);
    } else if (!(got == expected_arithmetic)) {
      ++differing;
    }
    ASSERT_EQ(got, table.FromCivilDays(day)) << Text(ymd);
    ++checked;
  }
  EXPECT_EQ(checked, CivilDays(2101, 1, 1) - CivilDays(1800, 1, 1));
  EXPECT_GT(differing, 0);
}

TEST(StrMToShTest, ConvertsDateTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  static const Case kCases[] = {
      {"2024/03/20", "1403\\01\\01"},
      {"2024-03-20", "1403\\01\\01"},
      {"2024\\03\\20", "1403\\01\\01"},
      {"2024-03/20", "1403\\01\\01"},  // "-" present: every "-" becomes "/"
      {"2024/3/20", "1403\\01\\01"},
      {"2024/03/20 10:00:00", "1403\\01\\01"},  // the day is the next two characters
      {"2024/03/201", "1403\\01\\01"},
      {"2024/03/5", "1402\\12\\15"},
      {"1980/1/1", "1358\\10\\11"},
      {"2025/03/20", "1403\\12\\30"},
      {"1900/01/01", "1278\\10\\11"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(StrMToSh(c.in), c.out) << c.in;
}

TEST(StrMToShTest, BadTextsRaise) {
  static const char* const kCases[] = {
      "2024.03.20",   // no usable separator: the year part is empty
      "2024\\03-20",  // with a "-" present, "\" is no longer a separator
      "abc/01/01",   "2024/xx/01", "2024/01/x", "2024/13/01",
      "2024/02/30",  "0/01/01",    "2024/01",   "70000/01/01",
  };
  for (const char* text : kCases) EXPECT_THROW(StrMToSh(text), EConvertError) << text;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Back from Solar Hijri: every day of 1990 to 2060 comes back as itself, and
// dates that do not exist have no Gregorian day.
TEST(ShToMTest, InverseOfMToSh) {
  const DateTime first = DateTime::Compose(1990, 1, 1);
  for (int64_t i = 0; i < 70 * 366; ++i) {
    const DateTime::Parts p = first.AddDays(i).Decode();
    t_date g;
    g.y = static_cast<uint16_t>(p.year);
    g.m = static_cast<uint16_t>(p.month);
    g.d = static_cast<uint16_t>(p.day);
    t_date sh, back;
    MToSh(g, sh);
    ASSERT_TRUE(ShToM(sh, back)) << p.year << "-" << p.month << "-" << p.day;
    ASSERT_EQ(std::make_tuple(back.y, back.m, back.d), std::make_tuple(g.y, g.m, g.d));
  }
  struct Case {
    uint16_t y, m, d;
  };
  const Case impossible[] = {{1404, 12, 30}, {1403, 7, 31}, {1403, 13, 1},
                             {1403, 0, 5},   {1403, 1, 0},  {1403, 1, 32}};
  for (const Case& c : impossible) {
    t_date sh, g;
    sh.y = c.y, sh.m = c.m, sh.d = c.d;
    EXPECT_FALSE(ShToM(sh, g)) << c.y << "-" << c.m << "-" << c.d;
  }
}

}  // namespace
}  // namespace vorn
