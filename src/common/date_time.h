#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn {

// Raised where a text or a set of fields does not make a valid number or date
// (the platform's conversion error in the original design).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Days from 1970-01-01 in the proleptic Gregorian calendar (negative before).
int64_t DaysFromCivil(int64_t year, int month, int day);
// Whether year/month/day name a real day of the proleptic Gregorian calendar
// (year 1..9999).
bool IsValidDate(int year, int month, int day);
int DaysInMonth(int year, int month);

// A local wall-clock time with millisecond resolution. It carries no time
// zone: it is what the local clock showed, as the recorder's files and
// requests use it. Stored as milliseconds since local 1970-01-01 00:00.
class DateTime {
 public:
  struct Parts {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
  };

  constexpr DateTime() = default;
  static constexpr DateTime FromMs(int64_t ms) { return DateTime(ms); }
  // Throws EConvertError for an impossible date or time.
  static DateTime Compose(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0);

  constexpr int64_t Ms() const { return ms_; }
  Parts Decode() const;
  // Whole days since 1970-01-01 (floor).
  int64_t Days() const;
  // Milliseconds since the start of the day, 0..86399999.
  int64_t MsOfDay() const;
  DateTime DateOnly() const { return DateTime(Days() * kMsPerDay); }

  DateTime AddMs(int64_t ms) const { return DateTime(ms_ + ms); }
  DateTime AddSeconds(int64_t s) const { return DateTime(ms_ + s * 1000); }
  DateTime AddDays(int64_t d) const { return DateTime(ms_ + d * kMsPerDay); }

  // "hh:nn:ss", the form of index lines and request times.
  std::string TimeText() const;

  constexpr auto operator<=>(const DateTime&) const = default;

  static constexpr int64_t kMsPerDay = 86400000;

 private:
  constexpr explicit DateTime(int64_t ms) : ms_(ms) {}
  int64_t ms_ = 0;
};

}  // namespace vorn
