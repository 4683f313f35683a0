#pragma once

#include <string_view>

namespace vorn::platform {

// Writes one entry to the system log: the journal when it runs, else
// syslog(3). Type 0 is information, anything else an error. The whole text,
// line breaks included, is one entry. When the environment variable
// VORN_EVENTLOG_FILE names a file, the entry is also appended to it as one
// JSON object per line (source, type, text, time). Thread-safe.
void WriteEvent(std::string_view source, int type, std::string_view text);

// In debug mode every entry is also printed to stderr.
void SetEventEchoToStderr(bool on);

}  // namespace vorn::platform
