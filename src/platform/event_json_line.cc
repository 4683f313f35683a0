/*
 * Formats one event as a single-line JSON object. Source and text are escaped so that quotes,
 * backslashes and control characters cannot break the object or the line.
 */
#include "platform/event_json_line.h"

#include <fmt/format.h>

namespace vorn::platform {
namespace {

std::string JsonEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace

std::string EventJsonLine(std::string_view source, int type, std::string_view text,
                          std::string_view time_text) {
  // The doubled braces are literal braces in fmt's syntax. time_text is inserted without escaping.
  return fmt::format("{{\"source\":\"{}\",\"type\":{},\"text\":\"{}\",\"time\":\"{}\"}}\n",
                     JsonEscape(source), type, JsonEscape(text), time_text);
}

}  // namespace vorn::platform
