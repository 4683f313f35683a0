#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The recording index's file name and line format, for the writer
// (IndexWriter) and the readers (IndexCursor and the stream handlers) alike:
// "hh:nn:ss=NAME:POS" and CR LF, one line per second, in "index.txt" beside
// the recording files it names.

inline constexpr const char* kIndexFileName = "index.txt";

// The line the writer appends: time, "=", the file's name without folder,
// ":", the position in decimal, CR LF.
std::string FormatIndexLine(std::string_view time, std::string_view file_name, int64_t pos);

// One line as the readers split it: the time before the first "=", the file
// name before the first ":" of the rest, and the rest as a signed 64-bit
// position (0 when it is not a number).
struct IndexEntry {
  std::string Time;
  std::string FileName;
  int64_t Pos = 0;
};
IndexEntry ParseIndexLine(std::string_view line);
// Only the time of a line, for the search that compares it first.
std::string_view IndexTimeOf(std::string_view line);

}  // namespace vorn
