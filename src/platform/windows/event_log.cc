/*
 * Writes each event to the Windows event log under its source name, then appends a JSON line to
 * the file named by VORN_EVENTLOG_FILE when that is set and not empty, and prints a timestamped
 * line to stderr once SetEventEchoToStderr(true) has been called. Type 0 is logged as information
 * and any other value as an error.
 */
#include "platform/event_log.h"

#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/event_json_line.h"
#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

std::atomic<bool> g_echo{false};
// Held by WriteEvent across all three outputs, so events from different threads do not interleave
// in the file or on stderr.
std::mutex g_mutex;

std::string LocalTimeText() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.wYear, t.wMonth, t.wDay,
                     t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// The event log: one entry of the source's own name, an information or an
// error entry with the whole text as its one string.
void Report(std::string_view source, int type, std::string_view text) {
  HANDLE log = RegisterEventSourceW(nullptr, Utf8ToWide(source).c_str());
  // When the source cannot be registered, only the event log entry is skipped; WriteEvent still
  // writes the file and stderr lines.
  if (log == nullptr) return;
  const std::wstring wide = Utf8ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(log, type == 0 ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1,
               0, strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace

void SetEventEchoToStderr(bool on) { g_echo = on; }

void WriteEvent(std::string_view source, int type, std::string_view text) {
  std::lock_guard lock(g_mutex);
  Report(source, type, text);
  // The variable is read on every event, and the file is opened in append mode and closed again
  // within this one statement.
  if (const char* path = std::getenv("VORN_EVENTLOG_FILE"); path && *path) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        << EventJsonLine(source, type, text, LocalTimeText());
  }
  if (g_echo) {
    std::fprintf(stderr, "[%s] %s %s: %s\n", LocalTimeText().c_str(), std::string(source).c_str(),
                 type == 0 ? "info" : "error", std::string(text).c_str());
  }
}

}  // namespace vorn::platform
