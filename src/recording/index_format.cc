/*
 * Writes and splits the lines of the recording index.
 */
#include "recording/index_format.h"

#include "common/helpers.h"

namespace vorn {

std::string FormatIndexLine(std::string_view time, std::string_view file_name, int64_t pos) {
  std::string line;
  // 24 covers "=", ":", a 64-bit position of up to 20 characters with its sign, and CR LF.
  line.reserve(time.size() + file_name.size() + 24);
  line.append(time).append("=").append(file_name).append(":").append(std::to_string(pos));
  line += "\r\n";
  return line;
}

std::string_view IndexTimeOf(std::string_view line) {
  const size_t eq = line.find('=');
  // An empty view when the line has no "=".
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

IndexEntry ParseIndexLine(std::string_view line) {
  IndexEntry e;
  std::string_view rest = line;
  // A line without "=" leaves Time empty and reads the whole line for the name and position.
  if (const size_t eq = rest.find('='); eq != std::string_view::npos) {
    e.Time.assign(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
  }
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    e.FileName.assign(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  e.Pos = StrToInt64Def(std::string(rest), 0);
  return e;
}

}  // namespace vorn
