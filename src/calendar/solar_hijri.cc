/*
 * Converts Gregorian dates to Solar Hijri by counting the days from a fixed anchor pair and
 * walking that many days through Solar Hijri months. m_elapsed gives the signed day count and
 * sh_add moves the anchor date by it, using sh_is_k to choose month and year lengths. ShToM goes
 * the other way by searching nearby Gregorian days until MToSh gives the wanted date back.
 * StrMToSh parses text into fields and formats the result with backslashes.
 */
#include "calendar/solar_hijri.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "common/date_time.h"
#include "common/helpers.h"

namespace vorn {
namespace {

// Common-year month lengths, indexed by month 1 to 12; slot 0 is never read.
constexpr int32_t sh_month[13] = {0, 31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 29};
// Leap-year month lengths; only the twelfth month differs from sh_month.
constexpr int32_t sh_k_month[13] = {0, 31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 30};

constexpr int MaxKYears = 63;
// The leap years the conversion knows. Years outside this table are common
// years, so dates far from the present drift by a day per missing leap year.
constexpr int32_t sh_k_years[MaxKYears] = {
    1197, 1201, 1205, 1210, 1214, 1218, 1222, 1226, 1230, 1234, 1238, 1243, 1247, 1251, 1255, 1259,
    1263, 1267, 1271, 1276, 1280, 1284, 1288, 1292, 1296, 1300, 1304, 1309, 1313, 1317, 1321, 1325,
    1329, 1333, 1337, 1342, 1346, 1350, 1354, 1358, 1362, 1366, 1370, 1375, 1379, 1383, 1387, 1391,
    1395, 1399, 1403, 1408, 1412, 1416, 1420, 1424, 1428, 1432, 1436, 1441, 1445, 1449, 1453};

// The anchor: Gregorian 1980-01-01 is Solar Hijri 1358/10/11.
constexpr int kAnchorYear = 1980;
constexpr int32_t kAnchorShYear = 1358, kAnchorShMonth = 10, kAnchorShDay = 11;

// With 1358 in the leap table, MonthLength(1358, 12) is 30, not 29.
int32_t MonthLength(int32_t y, int32_t m) { return sh_is_k(y) ? sh_k_month[m] : sh_month[m]; }
int32_t YearLength(int32_t y) { return sh_is_k(y) ? 366 : 365; }

void MonthBefore(int32_t y, int32_t m, int32_t& yp, int32_t& mp) {
  yp = m == 1 ? y - 1 : y;
  mp = m == 1 ? 12 : m - 1;
}

void NormalizeMonthUp(tt_date& t) {
  while (t.m > 12) {
    t.m -= 12;
    ++t.y;
  }
}

void NormalizeMonthDown(tt_date& t) {
  while (t.m < 1) {
    t.m += 12;
    --t.y;
  }
}

// Whole years go first, each subtracting the length of the year being left, so the month and day
// are kept while the year number rises.
void WalkForward(tt_date& t, int32_t el) {
  while (el >= 366) {
    el -= YearLength(t.y);
    ++t.y;
  }
  // A remainder equal to the month's length is left for the day step below.
  while (el > MonthLength(t.y, t.m)) {
    el -= MonthLength(t.y, t.m);
    ++t.m;
    NormalizeMonthUp(t);
  }
  // Adds the days, then carries any overflow into later months. From 1358/10/11 with el 30: 11 +
  // 30 = 41, and 41 - 30 = 11 in month 11.
  t.d += el;
  while (t.d > MonthLength(t.y, t.m)) {
    t.d -= MonthLength(t.y, t.m);
    ++t.m;
    NormalizeMonthUp(t);
  }
}

// el is negative here; each step adds a length back until what is left fits.
void WalkBackward(tt_date& t, int32_t el) {
  while (-el >= 366) {
    // Stepping back over a year removes the previous year's length, so the length of t.y - 1 is
    // used.
    el += YearLength(t.y - 1);
    --t.y;
  }
  int32_t yp, mp;
  MonthBefore(t.y, t.m, yp, mp);
  // Compares with the month before t.m, because going back a month passes through that month's
  // days.
  while (-el > MonthLength(yp, mp)) {
    el += MonthLength(yp, mp);
    --t.m;
    NormalizeMonthDown(t);
    MonthBefore(t.y, t.m, yp, mp);
  }
  t.d += el;
  // A day of zero or below borrows the previous month's length: day 0 in month 1 becomes the last
  // day of month 12 of the year before.
  while (t.d <= 0) {
    MonthBefore(t.y, t.m, yp, mp);
    t.d += MonthLength(yp, mp);
    --t.m;
    NormalizeMonthDown(t);
  }
}

// The platform's integer conversion, limited to what a date field can hold.
uint16_t DateFieldFromText(const std::string& text) {
  // StrToInt throws EConvertError for text that is not an integer; the range check below adds
  // values that do not fit a uint16_t.
  const int32_t value = StrToInt(text);
  if (value < 0 || value > std::numeric_limits<uint16_t>::max()) {
    throw EConvertError("'" + text + "' is not a valid date part");
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

bool sh_is_k(int32_t y) {
  // Two-digit years count from 1300, so 99 is looked up as 1399.
  if (y < 100) y += 1300;
  // The table is ascending, so a binary search finds what a scan in order would.
  return std::binary_search(std::begin(sh_k_years), std::end(sh_k_years), y);
}

int32_t m_elapsed(const t_date& m) {
  if (!IsValidDate(m.y, m.m, m.d)) {
    throw EConvertError(fmt::format("Invalid argument to date encode ({}-{}-{})", m.y, m.m, m.d));
  }
  // Negative for dates before the anchor, such as -1 for 1979-12-31.
  return static_cast<int32_t>(DaysFromCivil(m.y, m.m, m.d) - DaysFromCivil(kAnchorYear, 1, 1));
}

void sh_add(t_date& sht, int32_t el) {
  // A zero offset leaves the date exactly as it is, even when it is out of range.
  if (el == 0) return;
  // Signed fields let months and days go below 1 or past 12 during the walk, before they are
  // normalized.
  tt_date t{sht.y, sht.m, sht.d};
  if (el > 0) {
    WalkForward(t, el);
  } else {
    WalkBackward(t, el);
  }
  sht.y = static_cast<uint16_t>(t.y);
  sht.m = static_cast<uint16_t>(t.m);
  sht.d = static_cast<uint16_t>(t.d);
}

void MToSh(const t_date& m, t_date& sh) {
  const int32_t el = m_elapsed(m);
  sh.y = kAnchorShYear;
  sh.m = kAnchorShMonth;
  sh.d = kAnchorShDay;
  // With el 0 (1980-01-01) the anchor is returned as it is: 1358/10/11.
  sh_add(sh, el);
}

std::string StrMToSh(std::string sm) {
  if (sm.empty()) return {};
  // When any "-" is present only dashes are turned into "/"; otherwise backslashes are.
  sm = Contains(sm, "-") ? ReplaceAll(sm, "-", "/") : ReplaceAll(sm, "\\", "/");
  t_date m;
  // GetSubStr removes each field and its "/" from sm: "2024/03/20" gives 2024, then 3, leaving
  // "20".
  m.y = DateFieldFromText(GetSubStr(sm, "/"));
  m.m = DateFieldFromText(GetSubStr(sm, "/"));
  // Only the first two characters are read as the day, so anything after them, such as a time, is
  // ignored.
  m.d = DateFieldFromText(sm.substr(0, 2));
  t_date sh;
  MToSh(m, sh);
  // The month and day are padded to two digits and joined with backslashes.
  return fmt::format("{}\\{:02}\\{:02}", sh.y, sh.m, sh.d);
}

bool ShToM(const t_date& sh, t_date& m) {
  // Only coarse limits are checked here; a day too large for its month is caught by the round trip
  // below.
  if (sh.m < 1 || sh.m > 12 || sh.d < 1 || sh.d > 31 || sh.y < 1 || sh.y > 9000) return false;
  // Farvardin 1 falls on March 19 to 22 of Gregorian year y + 621; the days
  // around that estimate are turned forward until one gives sh back.
  const int32_t day_of_year = sh.m <= 6 ? (sh.m - 1) * 31 + sh.d : 186 + (sh.m - 7) * 30 + sh.d;
  // Compose throws EConvertError when y + 621 is past 9999; nothing here catches it.
  const DateTime estimate = DateTime::Compose(sh.y + 621, 3, 20).AddDays(day_of_year - 1);
  // Seven candidates, from three days before the estimate to three after; the first whose round
  // trip matches wins.
  for (int32_t delta = -3; delta <= 3; ++delta) {
    const DateTime::Parts p = estimate.AddDays(delta).Decode();
    t_date g;
    g.y = static_cast<uint16_t>(p.year);
    g.m = static_cast<uint16_t>(p.month);
    g.d = static_cast<uint16_t>(p.day);
    t_date back;
    try {
      MToSh(g, back);
    } catch (const EConvertError&) {
      // A candidate that MToSh rejects is skipped rather than ending the search.
      continue;
    }
    if (back.y == sh.y && back.m == sh.m && back.d == sh.d) {
      m = g;
      return true;
    }
  }
  return false;
}

}  // namespace vorn
