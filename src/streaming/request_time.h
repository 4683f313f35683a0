#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/date_time.h"

namespace vorn {

// A request's start or end: "yyyy-mm-dd", any non-digits (the "T"), then
// "hh:nn" with optional ":ss" and ".zzz". A date alone means its midnight; a
// time alone falls on 1899-12-30, the zero day of the original date type.
// Throws EConvertError when the text does not convert.
DateTime StrToDateTimeEx(const std::string& AStartTime);

// Seconds from the time of day T1 to T2 ("hh:nn:ss", seconds optional),
// rounded to the nearest whole second; negative when T2 is earlier. Throws
// EConvertError when either text is not a time of day.
int32_t TimeDiffInSeconds(const std::string& T1, const std::string& T2);

// A request's start or end as the stream handlers use it: its date-time and
// the time of day the index search compares with (as text).
struct RequestTime {
  DateTime DT;
  // The text after the first "T" (all of it when there is none), with
  // ":00" appended when it is shorter than "hh:nn:ss": 10:30 becomes
  // 10:30:00.
  std::string TimeOfDay;
};

// The time text of a request (what follows its first "T") is "h[h]:n[n]",
// optionally ":s[s]" and ".zzz", and nothing else; only then does the
// request search the index. The text never becomes part of a path.
// Returns nullopt when the time text is not of that form: such a request
// finds nothing. Throws EConvertError when the value does not convert
// otherwise (a date that is no date, an hour past 23, an empty value).
std::optional<RequestTime> ParseRequestTime(const std::string& ARequestTime);

}  // namespace vorn
