#pragma once

#include <string>
#include <string_view>

namespace vorn::platform {

// One entry of the VORN_EVENTLOG_FILE sink: a JSON object with source, type,
// text and time, ending in a line break.
std::string EventJsonLine(std::string_view source, int type, std::string_view text,
                          std::string_view time_text);

}  // namespace vorn::platform
