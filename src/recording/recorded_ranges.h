#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"

namespace vorn {

// What output 1 recorded on one day, read from that day's "index.txt":
// ranges of seconds recorded without a break, and the gaps between them.
//
// Consecutive index lines further apart than kMaxStep seconds leave a gap
// and start a new range; a line earlier than the one before it (the clock
// set back) starts a new range without a gap. The bytes of a range are the
// bytes its lines account for: each line brings the growth of its file since
// the line before it when that line names the same file, and its whole
// position when it starts another file (the file's first bytes). So the
// ranges of a day add up to the size every file had at its last line.
struct RecordedRange {
  std::string start;  // "hh:nn:ss"
  std::string end;
  int64_t bytes = 0;
};
struct RecordedGap {
  std::string start;  // the last second before the gap
  std::string end;    // the first second after it
};
struct RecordedDay {
  std::vector<RecordedRange> ranges;
  std::vector<RecordedGap> gaps;
};

inline constexpr int kMaxStep = 3;

// The ranges and gaps of an index's text. Lines that do not parse (a time
// that is not hh:nn:ss, no file name, a position that is not a number) are
// passed over, and so is a last line without its line end (still being
// written).
RecordedDay ReadRecordedDay(std::string_view index_text);

// The answer's JSON: {"date":…,"ranges":[{"start","end","bytes"}],"gaps":[…]}.
std::string RecordedDayJson(std::string_view date, const RecordedDay& day);

inline constexpr char kRecordingsPath[] = "/recordings";
// How far back from today "/recordings" looks for days (ten years).
inline constexpr int kRecordedDaysLookBack = 3660;

// "YYYY-MM-DD" with digits only and a day that exists in the Gregorian
// calendar; nothing for anything else.
std::optional<DateTime> ParseRecordingDate(std::string_view text);
// "YYYY-MM-DD" of a date.
std::string RecordingDateText(DateTime date);

// The days from `today` + 1 back `max_days` days whose folder (as
// folder_of renders it, with a trailing separator) holds an "index.txt",
// oldest first, as "YYYY-MM-DD".
std::vector<std::string> ListRecordedDays(const std::function<std::string(DateTime)>& folder_of,
                                          DateTime today, int max_days);
// {"days":[…]}.
std::string RecordedDaysJson(const std::vector<std::string>& days);

}  // namespace vorn
