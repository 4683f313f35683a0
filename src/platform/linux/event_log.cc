/*
 * Linux backend of WriteEvent. Each call holds one process-wide mutex while it sends the entry to
 * the systemd journal when its socket exists, or else to syslog. It then appends a JSON line when
 * VORN_EVENTLOG_FILE is set, and echoes the entry to stderr when SetEventEchoToStderr enabled
 * that.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "base/unique_fd.h"
#include "platform/event_json_line.h"

namespace vorn::platform {
namespace {

std::atomic<bool> g_echo{false};
std::mutex g_mutex;

bool JournalRuns() {
  // The socket is checked once, at first use, so a journal that starts later is not noticed.
  static const bool runs = [] {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0;
  }();
  return runs;
}

std::string LocalTimeText() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  // Nanoseconds become milliseconds: 123,456,789 ns prints as ".123".
  return fmt::format("{}.{:03}", buf, ts.tv_nsec / 1000000);
}

void AppendToFile(const char* path, std::string_view source, int type, std::string_view text) {
  const std::string line = EventJsonLine(source, type, text, LocalTimeText());
  // Owner and group only: entries may name inputs and folders.
  const unique_fd fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  // An unopenable log file is ignored, so the system log entry still stands.
  if (!fd.valid()) return;
  // One write with O_APPEND keeps lines whole even across processes.
  [[maybe_unused]] ssize_t n = ::write(fd.get(), line.data(), line.size());
}

}  // namespace

void SetEventEchoToStderr(bool on) { g_echo = on; }

void WriteEvent(std::string_view source, int type, std::string_view text) {
  const int priority = type == 0 ? LOG_INFO : LOG_ERR;
  const std::string src(source);
  const std::string msg(text);
  // The lock keeps openlog, syslog and closelog of concurrent callers from interleaving, since
  // openlog sets process-wide state.
  std::lock_guard lock(g_mutex);
  if (JournalRuns()) {
    sd_journal_send("MESSAGE=%s", msg.c_str(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s",
                    src.c_str(), nullptr);
  } else {
    openlog(src.c_str(), LOG_PID, LOG_DAEMON);
    syslog(priority, "%s", msg.c_str());
    closelog();
  }
  // The variable is read on every call, so setting it later takes effect.
  if (const char* path = std::getenv("VORN_EVENTLOG_FILE"); path && *path) {
    AppendToFile(path, source, type, text);
  }
  if (g_echo) {
    std::fprintf(stderr, "[%s] %s %s: %s\n", LocalTimeText().c_str(), src.c_str(),
                 type == 0 ? "info" : "error", msg.c_str());
  }
}

}  // namespace vorn::platform
