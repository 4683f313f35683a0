#include "streaming/request_time.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/format_settings.h"
#include "common/helpers.h"

namespace vorn {

namespace {

constexpr int kCenturyWindow = 50;

// Walks a text left to right. A failed Read* may have moved on: callers that
// try another form go back with Reset.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t Pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }

  void SkipBlanks() {
    while (!AtEnd() && text_[pos_] == ' ') ++pos_;
  }
  void SkipNonDigits() {
    while (!AtEnd() && !IsDigit(text_[pos_])) ++pos_;
  }
  bool ReadChar(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool ReadSeparator(char a, char b) { return ReadChar(a) || ReadChar(b); }
  // 1 to max_digits decimal digits.
  bool ReadNumber(int max_digits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
      if (digits == max_digits) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    return digits > 0;
  }
  bool ReadNumber(int max_digits, int& value) {
    int digits = 0;
    return ReadNumber(max_digits, value, digits);
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  size_t pos_ = 0;
};

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int64_t Ms() const {
    return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  }
};

// The platform's two-digit years: within the century that starts 50 years
// before now.
int WindowedYear(int year) {
  const int base = Now_().Decode().year - kCenturyWindow;
  int result = year + base / 100 * 100;
  if (result < base) result += 100;
  return result;
}

// "y-m-d" with the request's "-".
bool ReadDate(Scanner& in, int& year, int& month, int& day) {
  int year_digits = 0;
  if (!in.ReadNumber(4, year, year_digits) || !in.ReadChar('-') || !in.ReadNumber(2, month) ||
      !in.ReadChar('-') || !in.ReadNumber(2, day)) {
    return false;
  }
  if (year_digits <= 2) year = WindowedYear(year);
  return IsValidDate(year, month, day);
}

// "h:n", then optionally ":s" and ".zzz"; sep is accepted besides ":".
bool ReadTime(Scanner& in, char sep, TimeOfDay& t) {
  if (!in.ReadNumber(2, t.hour) || !in.ReadSeparator(':', sep) || !in.ReadNumber(2, t.minute)) {
    return false;
  }
  if (in.ReadSeparator(':', sep)) {
    if (!in.ReadNumber(2, t.second)) return false;
    int ms_digits = 0;
    if (in.ReadChar('.')) {
      if (!in.ReadNumber(3, t.millisecond, ms_digits)) return false;
      for (int i = ms_digits; i < 3; ++i) t.millisecond *= 10;
    }
  }
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

// The form of a request's time text alone: "h:n", optionally ":s" and
// ".zzz", one or two digits each (three for the milliseconds). Whether the
// values are in range is left to the conversion.
bool ReadTimeText(Scanner& in) {
  int value = 0, digits = 0;
  if (!in.ReadNumber(2, value) || !in.ReadChar(':') || !in.ReadNumber(2, value)) return false;
  if (in.AtEnd()) return true;
  if (!in.ReadChar(':') || !in.ReadNumber(2, value)) return false;
  if (in.AtEnd()) return true;
  return in.ReadChar('.') && in.ReadNumber(3, value, digits);
}

[[noreturn]] void ThrowNotADateTime(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid date and time");
}

TimeOfDay TimeOfDayOf(const std::string& text) {
  Scanner in(text);
  TimeOfDay t;
  in.SkipBlanks();
  const bool ok = ReadTime(in, GetFormatSettings().TimeSeparator, t);
  in.SkipBlanks();
  if (!ok || !in.AtEnd()) throw EConvertError("'" + text + "' is not a valid time");
  return t;
}

}  // namespace

DateTime StrToDateTimeEx(const std::string& AStartTime) {
  Scanner in(AStartTime);
  in.SkipBlanks();
  int year = 1899, month = 12, day = 30;
  TimeOfDay t;
  const size_t start = in.Pos();
  if (ReadDate(in, year, month, day)) {
    in.SkipNonDigits();
    if (!in.AtEnd() && !ReadTime(in, ':', t)) ThrowNotADateTime(AStartTime);
  } else {
    in.Reset(start);
    year = 1899, month = 12, day = 30;
    if (!ReadTime(in, ':', t)) ThrowNotADateTime(AStartTime);
  }
  in.SkipBlanks();
  if (!in.AtEnd()) ThrowNotADateTime(AStartTime);
  return DateTime::Compose(year, month, day, t.hour, t.minute, t.second, t.millisecond);
}

int32_t TimeDiffInSeconds(const std::string& T1, const std::string& T2) {
  const int64_t ms = TimeOfDayOf(T2).Ms() - TimeOfDayOf(T1).Ms();
  return static_cast<int32_t>(std::llround(static_cast<double>(ms) / 1000.0));
}

std::optional<RequestTime> ParseRequestTime(const std::string& ARequestTime) {
  std::string time = ARequestTime;
  GetSubStr(time, "T");
  Scanner in(time);
  if (!ReadTimeText(in) || !in.AtEnd()) {
    // A value without "T" is a time text only if it reads as one; what is
    // no date-time at all stays a conversion error.
    if (!Contains(ARequestTime, "T")) StrToDateTimeEx(ARequestTime);
    return std::nullopt;
  }
  RequestTime r{StrToDateTimeEx(ARequestTime), std::move(time)};
  if (r.TimeOfDay.size() < 8) r.TimeOfDay += ":00";
  return r;
}

}  // namespace vorn
