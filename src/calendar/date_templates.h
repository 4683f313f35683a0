#pragma once

#include <cstdint>
#include <string>

#include "common/date_time.h"

namespace vorn {

// Solar Hijri tokens (yyyy yy mm m dd d HH NN SS, any case) expanded for md.
std::string FormatShamsiDate(const std::string& DTFmt, DateTime md);

// Gregorian formatting in the platform's pattern language (yyyy yy mm m dd d
// hh h nn n ss s zzz, "/" = locale date separator, ":" = time separator,
// quoted text), or FormatShamsiDate when Shamsi is true. Letters of a token
// may be in any case; "m"/"mm" right after an hour token are minutes;
// "mmm"/"mmmm" and "ddd"/"dddd" give English month and weekday names. Other
// letters (no AM/PM, "c" or "t" forms) and other characters are copied.
std::string FormatDateTimeEX(const std::string& Format, DateTime dt, bool Shamsi);
std::string FormatGregorian(const std::string& Format, DateTime dt);

// APath with its first "#Date" and first "#ShamsiDate" replaced by the date
// DayOffset days from now (Now_), parts joined by PartSeperator.
std::string DailyFolder(const std::string& APath, const std::string& PartSeperator,
                        int32_t DayOffset);
// The same for the date of Day instead of a day counted from now.
std::string DailyFolderOn(const std::string& APath, const std::string& PartSeperator, DateTime Day);

}  // namespace vorn
