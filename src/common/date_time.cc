/*
 * Converts between day counts from 1970-01-01 and civil dates, checks dates, and encodes and
 * splits DateTime millisecond values. Compose validates every field before encoding. Days and
 * MsOfDay use floor division, so Decode gives in-range fields for times before 1970 too. TimeText
 * formats the decoded time of day.
 */
#include "common/date_time.h"

#include <fmt/format.h>

namespace vorn {
namespace {

// Howard Hinnant's civil calendar algorithms.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // The count is shifted into the algorithm's March-based years; 146097 is the number of days in
  // 400 Gregorian years.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a March-based year, so their civil year is one later.
  if (m <= 2) ++y;
}

// Rounds toward minus infinity: FloorDiv(-1, 86400000) is -1, where plain division would give 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

DateTime DateTime::Compose(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
  if (!IsValidDate(year, month, day)) {
    throw EConvertError(fmt::format("Invalid argument to date encode ({}-{}-{})", year, month, day));
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    throw EConvertError(
        fmt::format("Invalid argument to time encode ({}:{}:{}.{})", hour, minute, second, millisecond));
  }
  const int64_t days = DaysFromCivil(year, month, day);
  // For 1970-01-02 01:00 this gives 86400000 + 3600000 = 90000000.
  return DateTime(days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond);
}

int64_t DateTime::Days() const { return FloorDiv(ms_, kMsPerDay); }

// For ms_ -1, Days is -1 and MsOfDay is 86399999, so Decode gives 1969-12-31 23:59:59.999.
int64_t DateTime::MsOfDay() const { return ms_ - Days() * kMsPerDay; }

DateTime::Parts DateTime::Decode() const {
  Parts p;
  int64_t y;
  CivilFromDays(Days(), y, p.month, p.day);
  p.year = static_cast<int>(y);
  int64_t rest = MsOfDay();
  p.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  p.second = static_cast<int>(rest % 60);
  rest /= 60;
  p.minute = static_cast<int>(rest % 60);
  p.hour = static_cast<int>(rest / 60);
  return p;
}

std::string DateTime::TimeText() const {
  const Parts p = Decode();
  return fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second);
}

}  // namespace vorn
