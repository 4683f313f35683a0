// The Gregorian pattern language of FormatGregorian: letter runs are tokens,
// counted without regard to letter case; "m" right after an hour token means
// minutes; quoted text and other characters are copied.
#include <fmt/format.h>

#include <string_view>

#include "calendar/date_templates.h"
#include "common/format_settings.h"

namespace vorn {
namespace {

// Indexed by month minus one; AppendMonth only reads it for runs of three or more letters.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// ASCII only: bytes of UTF-8 sequences are never pattern letters, whatever
// the process locale.
bool IsPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Runs are compared through Upper, so "yYyY" counts as one run of four.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Runs of two or more letters pad to two digits: hour 7 gives "07" for "hh" and "7" for "h".
std::string Number(int value, int count) {
  return count >= 2 ? fmt::format("{:02}", value) : std::to_string(value);
}

// 0 = Sunday. 1970-01-01 was a Thursday.
int DayOfWeek(DateTime dt) { return static_cast<int>(((dt.Days() % 7) + 7 + 4) % 7); }

// Builds its result in out_ and keeps last_token_ between runs, so each object formats one pattern
// only.
class GregorianFormatter {
 public:
  GregorianFormatter(DateTime dt, const FormatSettings& settings)
      : dt_(dt), parts_(dt.Decode()), settings_(settings) {}

  // Scans left to right, grouping each letter with the case-insensitive repeats that follow it:
  // "yyyy-mm" gives the run "yyyy", then "-" copied, then the run "mm".
  std::string Format(std::string_view pattern) {
    size_t i = 0;
    while (i < pattern.size()) {
      const char c = pattern[i];
      if (c == '\'' || c == '"') {
        i = CopyQuoted(pattern, i);
      } else if (IsPatternLetter(c)) {
        // A run can be any length; "yyyyy" still reaches AppendToken as a single run of five.
        size_t count = 1;
        while (i + count < pattern.size() && Upper(pattern[i + count]) == Upper(c)) ++count;
        AppendToken(pattern.substr(i, count));
        i += count;
      } else {
        // Only "/" and ":" are mapped to the locale's separators; every other non-letter is copied
        // unchanged.
        out_ += c == '/' ? settings_.DateSeparator : c == ':' ? settings_.TimeSeparator : c;
        ++i;
      }
    }
    return out_;
  }

 private:
  // Copies the text between a quote and its partner (or the end).
  size_t CopyQuoted(std::string_view pattern, size_t open) {
    // Only the same quote character closes, so a double quote can sit inside single-quoted text.
    const size_t close = pattern.find(pattern[open], open + 1);
    const size_t end = close == std::string_view::npos ? pattern.size() : close;
    out_.append(pattern.substr(open + 1, end - open - 1));
    // Steps past the closing quote; an unmatched quote copies the rest of the pattern and ends the
    // scan.
    return end == pattern.size() ? end : end + 1;
  }

  void AppendToken(std::string_view run) {
    char token = Upper(run[0]);
    const int count = static_cast<int>(run.size());
    // last_token_ changes only on letter runs, so in "hh:mm" the ":" between them leaves 'H' in
    // place and "mm" becomes minutes.
    if (token == 'M' && last_token_ == 'H') token = 'N';
    last_token_ = token;
    switch (token) {
      case 'Y':
        // One or two letters give the year modulo 100 as two digits (2024 -> "24"); three or more
        // give four digits.
        out_ += count <= 2 ? fmt::format("{:02}", parts_.year % 100)
                           : fmt::format("{:04}", parts_.year);
        break;
      case 'M':
        AppendMonth(count);
        break;
      case 'D':
        AppendDay(count);
        break;
      case 'H':
        out_ += Number(parts_.hour, count);
        break;
      case 'N':
        out_ += Number(parts_.minute, count);
        break;
      case 'S':
        out_ += Number(parts_.second, count);
        break;
      case 'Z':
        // Three or more letters pad milliseconds to three digits (5 -> "005"); one or two print
        // them unpadded ("5").
        out_ += count >= 3 ? fmt::format("{:03}", parts_.millisecond)
                           : std::to_string(parts_.millisecond);
        break;
      default:
        // Letters with no meaning are copied as typed, keeping their case.
        out_.append(run);
    }
  }

  void AppendMonth(int count) {
    if (count <= 2) {
      out_ += Number(parts_.month, count);
    } else {
      const std::string_view name = kMonthNames[parts_.month - 1];
      // Exactly three letters give the first three letters of the name; four or more give the
      // whole name.
      out_.append(count == 3 ? name.substr(0, 3) : name);
    }
  }

  void AppendDay(int count) {
    if (count <= 2) {
      out_ += Number(parts_.day, count);
    } else {
      // The weekday comes from the day count in dt_, not from the decoded parts.
      const std::string_view name = kDayNames[DayOfWeek(dt_)];
      out_.append(count == 3 ? name.substr(0, 3) : name);
    }
  }

  DateTime dt_;
  DateTime::Parts parts_;
  const FormatSettings& settings_;
  // Starts at zero, so an "m" at the start of a pattern is always a month.
  char last_token_ = 0;
  std::string out_;
};

}  // namespace

std::string FormatGregorian(const std::string& Format, DateTime dt) {
  // Reads the current settings on each call, so a later LoadFormatSettingsFromLocale takes effect
  // on the next format.
  return GregorianFormatter(dt, GetFormatSettings()).Format(Format);
}

}  // namespace vorn
