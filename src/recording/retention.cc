/*
 * Deletes old recording folders for each output, on a background thread, both by age (KeepDays)
 * and to keep MinFreeSpace megabytes free. For each output template, MakeLayout finds the folder
 * that is listed and the path level that holds the date. ListDays maps folder names back to days
 * through DayOfName and groups each day's folders. DeleteDay opens each folder level by level,
 * holds the files against writers, removes them, then removes the folders left empty. RunPass
 * combines both rules and publishes its figures under figures_mutex_. Worker runs passes on a
 * timer or when DiskFull asks, and Stop ends it.
 */
#include "recording/retention.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <utility>

#include "base/unique_fd.h"
#include "calendar/date_templates.h"
#include "calendar/solar_hijri.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/log_event.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/thread_priority.h"

namespace vorn {
namespace {

// Time between scheduled passes.
constexpr auto kPassInterval = std::chrono::minutes(10);
// Bytes per MB, used both for the free-space threshold and for the log figures.
constexpr int64_t kMiB = 1024 * 1024;
// After each day deleted the pass rests as long as the day took (at most
// this long), so that the file system's journal is not held for long
// stretches while the encoder writes.
constexpr auto kMaxRest = std::chrono::milliseconds(100);

// Keeps empty parts: "a/b/" gives {"a","b",""}, and an absolute path gives an empty first part.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(platform::kPathDelim, start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Joins the first count parts, each followed by the delimiter: {"","rec","x"} with count 2 gives
// "/rec/"; count 0 gives "./".
std::string JoinFolder(const std::vector<std::string>& parts, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += parts[i] + platform::kPathDelim;
  return s.empty() ? std::string(".") + platform::kPathDelim : s;
}

// Numbered recordings ("00001.ts", "100000.mp4") and the index: the only
// files retention deletes.
bool IsRecordingFileName(const std::string& name) {
  if (name == "index.txt") return true;
  const size_t dot = name.rfind('.');
  // At least five digits are needed before the dot: "00001.ts" passes, "1.ts" does not.
  if (dot == std::string::npos || dot < 5) return false;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  const std::string ext = name.substr(dot);
  return ext == ".ts" || ext == ".mpg" || ext == ".mp4";
}

// Does no bounds check; callers make sure that at + count fits inside s.
bool ReadDigits(const std::string& s, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Day numbers count whole days, so multiplying by kMsPerDay gives that day's midnight.
std::string DayText(int64_t day) {
  const DateTime::Parts p = DateTime::FromMs(day * DateTime::kMsPerDay).Decode();
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

bool HoldsRecording(const std::string& folder) {
  const std::optional<platform::Folder> dir = platform::Folder::Open(folder);
  if (!dir) return false;
  for (const platform::Folder::Entry& entry : dir->List()) {
    // The index alone does not make a folder count as holding a recording.
    if (IsRecordingFileName(entry.name) && entry.name != "index.txt" && entry.is_regular) {
      return true;
    }
  }
  return false;
}

std::optional<DiskSpace> StatDisk(const std::string& folder) {
  const std::optional<platform::DiskSpaceInfo> space = platform::DiskSpaceOf(folder);
  if (!space) return std::nullopt;
  return DiskSpace{space->free_bytes, space->total_bytes};
}

// A file of a day that is about to be deleted, locked against writers.
struct Victim {
  size_t folder = 0;  // index into the day's open recording folders
  std::string name;
  unique_fd fd;
  int64_t size = 0;
};

// One output's folder of a day, opened level by level without following a
// symbolic link.
struct OpenedUnit {
  int32_t output = 0;
  std::string path;
  std::vector<std::string> components;
  // chain[0] is the listed folder; chain[i] the folder of components[i-1].
  std::vector<platform::Folder> chain;
};

}  // namespace

Retention::Retention(RetentionSettings settings, std::vector<RetainedOutput> outputs,
                     const RecordingPaths& paths, DaysInUse& in_use)
    : settings_(settings), paths_(paths), in_use_(in_use), disk_space_(StatDisk) {
  for (const RetainedOutput& o : outputs) layouts_.push_back(MakeLayout(o));
}

Retention::~Retention() { Stop(); }

// Example: template "/rec/#Date/#TVName/" has two delimiters before "#Date", so date_level is 2,
// today's folder splits as {"","rec","<date>","Ch",""} and list_dir becomes "/rec/".
Retention::Layout Retention::MakeLayout(const RetainedOutput& output) const {
  Layout layout;
  layout.number = output.number;
  layout.Record_ = output.Record_;
  layout.CodecID = output.CodecID;
  const std::string today = paths_.DayFolder(output.Record_, output.CodecID, Now_());
  // The token the recording side fills first: "#Date" in any case, or the
  // exact "#ShamsiDate".
  const size_t gregorian = LowerAscii(output.Record_).find("#date");
  const size_t shamsi = output.Record_.find("#ShamsiDate");
  // With neither token found, both finds are npos and the layout keeps today's folder as list_dir
  // without becoming managed.
  const size_t at = std::min(gregorian, shamsi);
  if (at == std::string::npos) {
    layout.list_dir = today;
    return layout;
  }
  layout.shamsi = at == shamsi;
  layout.date_level = 0;
  for (size_t i = 0; i < at; ++i) {
    layout.date_level += output.Record_[i] == platform::kPathDelim ? 1 : 0;
  }
  const std::vector<std::string> parts = SplitPath(today);
  // When the date is not a folder level of its own, the function returns before managed is set.
  if (parts.size() <= layout.date_level + 1) return layout;
  for (size_t i = layout.date_level; i < parts.size(); ++i) {
    // A folder of a day must stay inside the fixed part.
    if (parts[i] == "." || parts[i] == "..") return layout;
  }
  layout.list_dir = JoinFolder(parts, layout.date_level);
  layout.managed = true;
  return layout;
}

std::optional<DateTime> Retention::DayOfName(const Layout& layout, const std::string& name) const {
  constexpr size_t kDateLength = 10;  // yyyy-mm-dd
  // Slides a ten-character window over the name. The first window that reads as a date and whose
  // day folder reproduces the name wins.
  for (size_t at = 0; at + kDateLength <= name.size(); ++at) {
    int y = 0, m = 0, d = 0;
    if (name[at + 4] != '-' || name[at + 7] != '-' || !ReadDigits(name, at, 4, y) ||
        !ReadDigits(name, at + 5, 2, m) || !ReadDigits(name, at + 8, 2, d)) {
      continue;
    }
    std::optional<DateTime> day;
    if (layout.shamsi) {
      t_date sh, g;
      sh.y = static_cast<uint16_t>(y);
      sh.m = static_cast<uint16_t>(m);
      sh.d = static_cast<uint16_t>(d);
      // Shamsi digits are handed to ShToM, and a day is composed only when ShToM succeeds.
      if (ShToM(sh, g)) day = DateTime::Compose(g.y, g.m, g.d);
    } else if (IsValidDate(y, m, d)) {
      day = DateTime::Compose(y, m, d);
    }
    if (!day) continue;
    // The name counts only when the recording side writes exactly it.
    const std::vector<std::string> parts =
        SplitPath(paths_.DayFolder(layout.Record_, layout.CodecID, *day));
    // Accepted only when the rebuilt folder has this exact name at the date level and lies under
    // the same list_dir.
    if (parts.size() > layout.date_level && parts[layout.date_level] == name &&
        JoinFolder(parts, layout.date_level) == layout.list_dir) {
      return day;
    }
  }
  return std::nullopt;
}

// Keyed by day number in a std::map, so callers meet days oldest first.
std::map<int64_t, std::vector<Retention::DayUnit>> Retention::ListDays() const {
  std::map<int64_t, std::vector<DayUnit>> days;
  std::set<std::string> seen;
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const Layout& layout = layouts_[i];
    if (!layout.managed) continue;
    const std::optional<platform::Folder> dir = platform::Folder::Open(layout.list_dir);
    if (!dir) continue;
    for (const platform::Folder::Entry& entry : dir->List()) {
      const std::string& name = entry.name;
      if (!entry.is_folder) continue;
      const std::optional<DateTime> day = DayOfName(layout, name);
      if (!day) continue;
      const std::string folder = paths_.DayFolder(layout.Record_, layout.CodecID, *day);
      // A day of another channel in a shared day folder is not this output's.
      if (!platform::IsFolder(folder, /*follow_links=*/false)) continue;
      // When two outputs fill in the same folder, only the first one listed gets it.
      if (!seen.insert(folder).second) continue;  // two outputs, one folder
      std::vector<std::string> parts = SplitPath(folder);
      DayUnit unit;
      unit.layout = i;
      // Keeps the levels from the date level down and drops empty parts; the example above gives
      // {"<date>","Ch"}.
      for (size_t p = layout.date_level; p < parts.size(); ++p) {
        if (!parts[p].empty()) unit.components.push_back(parts[p]);
      }
      days[day->Days()].push_back(std::move(unit));
    }
  }
  return days;
}

// Deletes a day all or nothing at its start: any held folder or busy file returns the result as
// first built, with no file removed.
Retention::DayResult Retention::DeleteDay(int64_t day, const std::vector<DayUnit>& units) {
  DayResult result;
  for (const DayUnit& unit : units) {
    // components.front() is the folder at the date level, which DaysInUse tracks.
    if (in_use_.IsHeld(layouts_[unit.layout].list_dir + unit.components.front())) return result;
  }
  std::vector<OpenedUnit> opened;
  std::vector<Victim> victims;
  for (const DayUnit& unit : units) {
    const Layout& layout = layouts_[unit.layout];
    OpenedUnit o;
    o.output = layout.number;
    o.path = layout.list_dir;
    o.components = unit.components;
    std::optional<platform::Folder> top = platform::Folder::Open(layout.list_dir);
    bool reached = top.has_value();
    if (reached) o.chain.push_back(std::move(*top));
    // Opens one level at a time from the listed folder down, so chain[i] is the parent of
    // components[i].
    for (size_t i = 0; reached && i < o.components.size(); ++i) {
      // A symbolic link or a missing folder ends the walk: nothing below it
      // is this output's.
      std::optional<platform::Folder> child = o.chain.back().OpenChild(o.components[i]);
      reached = child.has_value();
      if (reached) {
        o.chain.push_back(std::move(*child));
        o.path += o.components[i] + platform::kPathDelim;
      }
    }
    // An unreachable unit is left out of opened and gives no victims.
    if (!reached) continue;
    const platform::Folder& folder = o.chain.back();
    bool busy = false;
    for (const platform::Folder::Entry& entry : folder.List()) {
      if (!IsRecordingFileName(entry.name) || !entry.is_regular) continue;
      unique_fd fd;
      const platform::Folder::Hold hold = folder.HoldForDeletion(entry.name, fd);
      if (hold == platform::Folder::Hold::kFailed) continue;
      // A writer holds its file: the day is still being recorded.
      if (hold == platform::Folder::Hold::kBusy) {
        busy = true;
        break;
      }
      // opened.size() is the index this unit will get at the push_back below.
      victims.push_back(Victim{opened.size(), entry.name, std::move(fd), entry.size});
    }
    // Returning here releases every hold taken so far without removing anything.
    if (busy) return result;
    opened.push_back(std::move(o));
  }
  bool failed = false;
  for (const Victim& v : victims) {
    const OpenedUnit& o = opened[v.folder];
    if (const std::error_code ec = o.chain.back().RemoveFile(v.name)) {
      // A file that is already gone is neither counted nor treated as a failure.
      if (ec == std::errc::no_such_file_or_directory) continue;
      failed = true;
      ReportFailure(day, o.path + v.name + " (" + ec.message() + ")");
      continue;
    }
    ++result.files;
    result.bytes += v.size;
    result.bytes_by_output[o.output] += v.size;
  }
  // The holds go before the folders: a file deleted while a handle is open
  // keeps its name on Windows (outside POSIX delete semantics) until that
  // handle closes, and its folder is not empty until then.
  victims.clear();
  // Folders left empty go, from the recording folder up to the day's; the
  // listed folder itself stays.
  for (const OpenedUnit& o : opened) {
    // Walks from the deepest level upward and stops at the first folder that cannot be removed,
    // for instance one that still has files; chain[0] only ever removes components[0], so list_dir
    // stays.
    for (size_t i = o.components.size(); i-- > 0;) {
      if (!o.chain[i].RemoveFolder(o.components[i])) break;
    }
  }
  result.deleted = !failed;
  // Clearing the entry lets a later failure on the same day be logged again.
  if (result.deleted) failure_reported_.erase(day);
  return result;
}

void Retention::ReportDeleted(int64_t day, const std::string& reason, const DayResult& result) {
  if (result.files == 0) return;
  // Rounds to whole MB: 1572864 bytes (1.5 MB) logs as 2.
  LogEvent(fmt::format("Recordings of {} deleted ({}): {} files, {} MB", DayText(day), reason,
                       result.files,
                       static_cast<int64_t>(std::llround(static_cast<double>(result.bytes) /
                                                         static_cast<double>(kMiB)))),
           kEventInformation);
}

void Retention::ReportFailure(int64_t day, const std::string& what) {
  // Logs at most one error per day until that day is deleted.
  if (!failure_reported_.insert(day).second) return;
  LogEvent("Recordings of " + DayText(day) + " could not be deleted: " + what, kEventError);
}

std::optional<DiskSpace> Retention::SpaceOf(const Layout& layout) const {
  return disk_space_(layout.list_dir);
}

bool Retention::BelowMinimum(size_t layout) const {
  const std::optional<DiskSpace> space = SpaceOf(layouts_[layout]);
  // An unknown amount of free space never counts as below the minimum.
  return space && space->free_bytes < static_cast<uint64_t>(settings_.MinFreeSpace) * kMiB;
}

std::map<int32_t, int64_t> Retention::OldestDays() const {
  // A day whose folder only kept other files does not count.
  std::map<int32_t, int64_t> oldest;
  for (const auto& [day, units] : ListDays()) {
    for (const DayUnit& unit : units) {
      const Layout& layout = layouts_[unit.layout];
      // Days come oldest first, so the first day that holds a recording is kept for each output.
      if (oldest.count(layout.number) != 0) continue;
      std::string folder = layout.list_dir;
      for (const std::string& c : unit.components) folder += c + platform::kPathDelim;
      if (HoldsRecording(folder)) oldest.emplace(layout.number, day);
    }
  }
  return oldest;
}

int64_t Retention::RunPass() {
  const int64_t today = Now_().Days();
  // Today's and yesterday's recordings are never deleted.
  const int64_t first_kept = today - 1;
  std::map<int64_t, std::vector<DayUnit>> days = ListDays();
  std::map<int32_t, int64_t> freed;
  auto remove = [&](int64_t day, const std::string& reason) {
    // Takes a copy, because a successful deletion erases the day from days.
    const std::vector<DayUnit> units = days[day];
    const auto start = std::chrono::steady_clock::now();
    const DayResult r = DeleteDay(day, units);
    // Rests as long as the deletion took, at most kMaxRest; Rest returns early when stopping.
    Rest(std::min<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - start,
                                                       kMaxRest));
    ReportDeleted(day, reason, r);
    for (const auto& [output, bytes] : r.bytes_by_output) freed[output] += bytes;
    if (r.deleted) days.erase(day);
  };

  if (settings_.KeepDays > 0) {
    // The min keeps yesterday safe: KeepDays = 1 gives cutoff today-1 and deletes up to today-2;
    // KeepDays = 30 deletes days before today-30.
    const int64_t cutoff = std::min(first_kept, today - settings_.KeepDays);
    const std::string reason = fmt::format("older than {} days", settings_.KeepDays);
    // Collects the days first, because remove erases entries from days.
    std::vector<int64_t> old;
    for (const auto& [day, units] : days) {
      if (day < cutoff) old.push_back(day);
    }
    for (int64_t day : old) {
      if (stopping_) break;
      remove(day, reason);
    }
  }

  if (settings_.MinFreeSpace > 0) {
    const std::string reason = fmt::format("less than {} MB free", settings_.MinFreeSpace);
    std::set<int64_t> tried;
    // Each round checks free space again for every output. It then deletes the oldest untried day
    // that has a folder on a low output, and tried keeps a day that frees nothing from looping
    // forever.
    while (!stopping_) {
      std::vector<bool> below(layouts_.size(), false);
      bool any = false;
      for (size_t i = 0; i < layouts_.size(); ++i) {
        below[i] = layouts_[i].managed && BelowMinimum(i);
        any = any || below[i];
      }
      if (!any) break;
      std::optional<int64_t> oldest;
      for (const auto& [day, units] : days) {
        // The map is sorted, so the first day at or past first_kept ends the search.
        if (day >= first_kept) break;
        if (tried.count(day) != 0) continue;
        for (const DayUnit& unit : units) {
          if (below[unit.layout]) oldest = day;
        }
        if (oldest) break;
      }
      if (!oldest) break;
      tried.insert(*oldest);
      remove(*oldest, reason);
    }
  }

  int64_t total = 0;
  for (const auto& [output, bytes] : freed) total += bytes;
  // Scans the disk before taking figures_mutex_, so Figures is not blocked by the scan.
  std::map<int32_t, int64_t> oldest = OldestDays();
  {
    std::lock_guard lock(figures_mutex_);
    for (const auto& [output, bytes] : freed) deleted_bytes_[output] += bytes;
    oldest_day_ = std::move(oldest);
  }
  // The counter goes up only for passes that freed bytes.
  if (total > 0) space_freed_.fetch_add(1, std::memory_order_acq_rel);
  return total;
}

std::vector<OutputDiskFigures> Retention::Figures() const {
  std::vector<OutputDiskFigures> figures;
  for (const Layout& layout : layouts_) {
    OutputDiskFigures f;
    f.output = layout.number;
    f.disk = SpaceOf(layout);
    std::lock_guard lock(figures_mutex_);
    if (const auto it = oldest_day_.find(layout.number); it != oldest_day_.end()) {
      // Turns the stored day number back into the Unix time of that day's local midnight.
      f.oldest_day = LocalMidnightUnix(DateTime::FromMs(it->second * DateTime::kMsPerDay));
    }
    if (const auto it = deleted_bytes_.find(layout.number); it != deleted_bytes_.end()) {
      f.deleted_bytes = it->second;
    }
    figures.push_back(std::move(f));
  }
  return figures;
}

int64_t Retention::LocalMidnightUnix(DateTime Day) {
  const DateTime::Parts p = Day.Decode();
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  // A negative tm_isdst makes mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

void Retention::DiskFull() {
  {
    std::lock_guard lock(wake_mutex_);
    // Setting the flag under wake_mutex_ keeps the worker from missing the request between its
    // check and its wait.
    pass_requested_ = true;
  }
  wake_.notify_one();
}

void Retention::Start() {
  // Warns about each unmanaged output only when retention is enabled.
  if (settings_.Enabled()) {
    for (const Layout& layout : layouts_) {
      if (layout.managed) continue;
      LogEvent(fmt::format("Retention needs a date token (#Date or #ShamsiDate) in the "
                           "recording template of output {}: its recordings are never deleted",
                           layout.number),
               kEventError);
    }
  }
  // Does nothing without outputs or when the worker already runs.
  if (layouts_.empty() || worker_.joinable()) return;
  stopping_ = false;
  worker_ = std::thread([this] { Worker(); });
}

void Retention::Stop() {
  {
    std::lock_guard lock(wake_mutex_);
    // Set under wake_mutex_ so that neither Worker's wait nor Rest can miss the notify.
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void Retention::Rest(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void Retention::Worker() {
  platform::LowerCurrentThreadForBackgroundWork();
  auto pass = [this] {
    try {
      RunPass();
    } catch (const std::exception& e) {
      LogEvent(std::string("Retention pass failed: ") + e.what(), kEventError);
    }
  };
  // The first pass runs right away, before the random offset.
  pass();
  // Channels that share a disk start at the same time: a random offset
  // spreads their scans over the interval.
  std::mt19937_64 random(std::random_device{}());
  // The offset is a whole number of seconds from 0 to 599.
  std::uniform_int_distribution<int64_t> offset(0, kPassInterval / std::chrono::seconds(1) - 1);
  auto next = std::chrono::steady_clock::now() + std::chrono::seconds(offset(random));
  std::unique_lock lock(wake_mutex_);
  while (!stopping_) {
    wake_.wait_until(lock, next, [this] { return stopping_ || pass_requested_; });
    if (stopping_) break;
    // A requested pass leaves next unchanged, so the scheduled pass still follows; only a timed
    // pass moves next on by kPassInterval.
    if (pass_requested_) {
      pass_requested_ = false;
    } else {
      next = std::chrono::steady_clock::now() + kPassInterval;
    }
    // The lock is released during the pass because Rest, DiskFull and Stop all take wake_mutex_.
    lock.unlock();
    pass();
    lock.lock();
  }
}

}  // namespace vorn
