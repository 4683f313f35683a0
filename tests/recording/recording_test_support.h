#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/log_event.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "recording/live_sink.h"
#include "recording/recording_file.h"
#include "support/test_host.h"
#include "support/test_system.h"

namespace vorn::testing {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() : path_(test_support::MakeTempFolder("vorn-rec-")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // The folder with a trailing separator.
  std::string Path() const { return path_ + platform::kPathDelim; }

 private:
  std::string path_;
};

// Replaces the wall clock for as long as it lives.
class FakeClock {
 public:
  explicit FakeClock(DateTime start) : ms_(std::make_shared<std::atomic<int64_t>>(start.Ms())) {
    SetClockForTesting([ms = ms_] { return DateTime::FromMs(ms->load()); });
  }
  ~FakeClock() { SetClockForTesting({}); }
  void Set(DateTime t) { ms_->store(t.Ms()); }
  void Set(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    Set(DateTime::Compose(year, month, day, hour, minute, second, ms));
  }

 private:
  std::shared_ptr<std::atomic<int64_t>> ms_;
};

struct EventEntry {
  int type = -1;
  std::string text;
};

// Points the event log's file sink at a temporary file and reads it back.
class EventLogCapture {
 public:
  EventLogCapture() : path_(dir_.Path() + "events.jsonl") {
    SetEventSink(&platform::WriteEvent);
    test_support::SetEnv("VORN_EVENTLOG_FILE", path_.c_str());
  }
  ~EventLogCapture() { test_support::UnsetEnv("VORN_EVENTLOG_FILE"); }

  std::vector<EventEntry> Entries() const {
    std::vector<EventEntry> entries;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) entries.push_back(Parse(line));
    return entries;
  }
  // Entries of the given type whose text starts with `prefix`.
  int Count(int type, const std::string& prefix) const {
    int n = 0;
    for (const EventEntry& e : Entries()) {
      if (e.type == type && e.text.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

 private:
  static EventEntry Parse(const std::string& line) {
    EventEntry e;
    if (auto at = line.find("\"type\":"); at != std::string::npos) {
      e.type = std::stoi(line.substr(at + 7));
    }
    auto at = line.find("\"text\":\"");
    if (at == std::string::npos) return e;
    for (size_t i = at + 8; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      e.text += line[i];
    }
    return e;
  }

  TempDir dir_;
  std::string path_;
};

// Stands in for a stream server: counts what reaches the live clients.
class FakeLiveSink : public LiveSink {
 public:
  void SendStream2HttpClients(const uint8_t* /*Buffer*/, int32_t Count, ChunkMark Mark) override {
    ++chunks;
    bytes += Count;
    marks.push_back(Mark);
  }
  void RemoveAllClients() override { ++remove_all_calls; }

  int chunks = 0;
  int64_t bytes = 0;
  std::vector<ChunkMark> marks;
  int remove_all_calls = 0;
};

// Makes writes fail as on a full disk once a file would grow past a size
// (a limit of this process where the system has one).
using test_support::FileSizeLimit;

// A path written with "/" in the system's own spelling, as the recorder
// builds its paths; and back.
inline std::string Native(const std::string& path) { return test_support::NativePath(path); }
inline std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), platform::kPathDelim, '/');
  return path;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The opened file, or null with `ec` set to the failure's system error.
inline std::unique_ptr<RecordingFile> Opened(Result<std::unique_ptr<RecordingFile>> result,
                                             std::error_code& ec) {
  if (!result.ok()) {
    ec = result.status().code();
    return nullptr;
  }
  ec.clear();
  return std::move(result).value();
}

}  // namespace vorn::testing
