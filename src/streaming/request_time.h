#pragma once

#include <cstdint>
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

// The time of day a request searches for: the text after the first "T"
// (all of it when there is none), with ":00" appended when it is shorter
// than "hh:nn:ss", so 10:30 becomes 10:30:00. Index times compare with it as
// text.
std::string RequestTimeOfDay(const std::string& ARequestTime);

// The part of a request time after its first "T" as the request gave it,
// without padding (the temporary file of a range is named after it).
std::string RequestTimePart(const std::string& ARequestTime);

}  // namespace vorn
