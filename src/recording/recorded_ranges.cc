/*
 * Turns a day's index text into recorded ranges and gaps, writes them and day lists as JSON,
 * converts "YYYY-MM-DD" text to and from DateTime, and finds the days whose folder holds an index
 * file. ParseLine checks each line on top of ParseIndexLine. ReadRecordedDay then walks the
 * complete lines and compares each valid line with the valid line before it. The JSON writers
 * build their text by hand with fmt, because every value is digits, ":" and "-".
 */
#include "recording/recorded_ranges.h"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <system_error>

#include "recording/index_format.h"

namespace vorn {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Does no checking of its own; callers check both characters with IsDigit first.
int Two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Seconds of the day of "hh:nn:ss", or -1.
int SecondsOf(std::string_view t) {
  // Exactly eight characters with colons at offsets 2 and 5; for example "07:05:09" gives 7*3600 +
  // 5*60 + 9 = 25509.
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return -1;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigit(t[i])) return -1;
  }
  const int h = Two(t, 0), m = Two(t, 3), s = Two(t, 6);
  if (h > 23 || m > 59 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

bool IsNumber(std::string_view s) {
  // At most 18 digits, so any accepted text stays below 10^18 and fits an int64_t.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

struct Line {
  int seconds;
  IndexEntry entry;
};

std::optional<Line> ParseLine(std::string_view text) {
  // Drops the carriage return of a CRLF line end, so the position text ends in digits only.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  IndexEntry e = ParseIndexLine(text);
  const int seconds = SecondsOf(e.Time);
  // Looks for the first ':' after the first '='; with no '=', the search starts at npos and also
  // yields npos, so the line is refused.
  const size_t colon = text.find(':', text.find('='));
  if (seconds < 0 || e.FileName.empty() || colon == std::string_view::npos ||
      !IsNumber(text.substr(colon + 1))) {
    return std::nullopt;
  }
  return Line{seconds, std::move(e)};
}

}  // namespace

RecordedDay ReadRecordedDay(std::string_view text) {
  RecordedDay day;
  std::optional<Line> prev;
  size_t from = 0;
  // Only text ended by '\n' is read; a last line still being written is never parsed.
  for (size_t lf; (lf = text.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    std::optional<Line> line = ParseLine(text.substr(from, lf - from));
    // A refused line does not become prev, so the next step is measured from the last valid line.
    if (!line) continue;
    const int64_t pos = line->entry.Pos;
    if (!prev) {
      // The first range starts with the first line's whole position as its bytes.
      day.ranges.push_back({line->entry.Time, line->entry.Time, pos});
    } else {
      const bool same_file = line->entry.FileName == prev->entry.FileName;
      // Growth since the previous line: A at 1000 then A at 1500 adds 500; B at 200 after A adds
      // 200; A at 800 after A at 1000 (a shrunk file) adds all 800.
      const int64_t grown = same_file && pos >= prev->entry.Pos ? pos - prev->entry.Pos : pos;
      const int step = line->seconds - prev->seconds;
      // A negative step (clock set back) opens a range without a gap; a step over kMaxStep, e.g.
      // 10:00:00 to 10:00:05 (5 > 3), also records that gap. The new range starts at 0 bytes and
      // this line's growth is added below.
      if (step < 0 || step > kMaxStep) {
        if (step > kMaxStep) day.gaps.push_back({prev->entry.Time, line->entry.Time});
        day.ranges.push_back({line->entry.Time, line->entry.Time, 0});
      }
      RecordedRange& range = day.ranges.back();
      range.end = line->entry.Time;
      range.bytes += grown;
    }
    prev = std::move(line);
  }
  return day;
}

std::string RecordedDayJson(std::string_view date, const RecordedDay& day) {
  // Every text in here is digits, ":" and "-": nothing to escape.
  std::string out = fmt::format("{{\"date\":\"{}\",\"ranges\":[", date);
  // back_inserter appends through push_back, so it can be mixed with the += appends on the same
  // string.
  auto it = std::back_inserter(out);
  for (size_t i = 0; i < day.ranges.size(); ++i) {
    const RecordedRange& r = day.ranges[i];
    // Elements after the first get a leading comma.
    fmt::format_to(it, "{}{{\"start\":\"{}\",\"end\":\"{}\",\"bytes\":{}}}", i ? "," : "", r.start,
                   r.end, r.bytes);
  }
  out += "],\"gaps\":[";
  for (size_t i = 0; i < day.gaps.size(); ++i) {
    const RecordedGap& g = day.gaps[i];
    fmt::format_to(it, "{}{{\"start\":\"{}\",\"end\":\"{}\"}}", i ? "," : "", g.start, g.end);
  }
  out += "]}";
  return out;
}

std::optional<DateTime> ParseRecordingDate(std::string_view t) {
  // Requires exactly ten characters with '-' at offsets 4 and 7 and digits everywhere else.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i != 4 && i != 7 && !IsDigit(t[i])) return std::nullopt;
  }
  // The year comes from two pairs of digits: "1999" gives 19*100 + 99.
  const int year = Two(t, 0) * 100 + Two(t, 2);
  const int month = Two(t, 5), day = Two(t, 8);
  // Refuses month and day values that IsValidDate rejects, such as month 13.
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return DateTime::Compose(year, month, day);
}

std::string RecordingDateText(DateTime date) {
  const DateTime::Parts p = date.Decode();
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

std::vector<std::string> ListRecordedDays(const std::function<std::string(DateTime)>& folder_of,
                                          DateTime today, int max_days) {
  std::vector<std::string> days;
  // The loop covers first through today + 1, which is max_days + 2 dates; with max_days = 2 that
  // is today-2, today-1, today and today+1.
  const DateTime first = today.DateOnly().AddDays(-max_days);
  for (int i = 0; i <= max_days + 1; ++i) {
    const DateTime d = first.AddDays(i);
    std::error_code ec;
    // The error_code overload makes a folder that cannot be read count as one with no index,
    // instead of throwing.
    if (std::filesystem::is_regular_file(folder_of(d) + kIndexFileName, ec)) {
      days.push_back(RecordingDateText(d));
    }
  }
  return days;
}

std::string RecordedDaysJson(const std::vector<std::string>& days) {
  std::string out = "{\"days\":[";
  for (size_t i = 0; i < days.size(); ++i) {
    if (i) out += ',';
    // Quotes each entry with no escaping, which relies on entries made by RecordingDateText.
    out += '"' + days[i] + '"';
  }
  out += "]}";
  return out;
}

}  // namespace vorn
