#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/date_time.h"
#include "recording/days_in_use.h"
#include "recording/recording_paths.h"
#include "recording/space_keeper.h"

namespace vorn {

// The channel's retention keys (channel section).
struct RetentionSettings {
  // Recordings older than this many whole days go; 0 keeps them forever.
  int32_t KeepDays = 0;
  // MiB of free space (f_bavail) below which the oldest days go; 0 = off.
  int64_t MinFreeSpace = 0;

  bool Enabled() const { return KeepDays > 0 || MinFreeSpace > 0; }
};

// One recorded output: its number and recording template.
struct RetainedOutput {
  int32_t number = 0;
  std::string Record_;
  std::string CodecID;
};

struct DiskSpace {
  uint64_t free_bytes = 0;  // available to the recorder (f_bavail)
  uint64_t size_bytes = 0;
};

// What the metrics show of one recorded output.
struct OutputDiskFigures {
  int32_t output = 0;
  std::optional<DiskSpace> disk;
  // Local midnight of the oldest day kept, as Unix time; none when no day is
  // known.
  std::optional<int64_t> oldest_day;
  int64_t deleted_bytes = 0;
};

// Deletes whole old days of a channel's recordings by age (KeepDays) and by
// free space (MinFreeSpace). The days of an output are the folders at its
// template's date-token level; a day is what the recording side's template
// renders for that date. Today and yesterday, days a reader holds, and days
// with a file that a writer holds locked are never deleted; only numbered
// recordings and "index.txt" are; symbolic links are never followed; empty
// folders are removed up to the fixed part of the template before the date.
class Retention : public SpaceKeeper {
 public:
  using DiskSpaceFn = std::function<std::optional<DiskSpace>(const std::string& folder)>;

  Retention(RetentionSettings settings, std::vector<RetainedOutput> outputs,
            const RecordingPaths& paths, DaysInUse& in_use);
  ~Retention() override;
  Retention(const Retention&) = delete;
  Retention& operator=(const Retention&) = delete;

  // Replaces how free space is measured (tests); before Start.
  void SetDiskSpaceForTesting(DiskSpaceFn fn) { disk_space_ = std::move(fn); }

  // Logs the outputs whose template has no date token (once), then runs a
  // pass at once on a worker thread of its own, then one every 10 minutes
  // from a random offset, and one after each DiskFull.
  void Start();
  // Ends the worker thread; a pass under way stops between two days.
  void Stop();

  // One pass on the calling thread. Returns the bytes it deleted.
  int64_t RunPass();

  void DiskFull() override;
  uint64_t SpaceFreedCount() const override { return space_freed_.load(std::memory_order_acquire); }

  // Per recorded output, for the metrics; safe from any thread.
  std::vector<OutputDiskFigures> Figures() const;

  // The Unix time of local midnight at the start of Day.
  static int64_t LocalMidnightUnix(DateTime Day);

 private:
  // Where an output's days are.
  struct Layout {
    int32_t number = 0;
    std::string Record_;
    std::string CodecID;
    // Whether the template has a date token; unmanaged outputs keep all.
    bool managed = false;
    bool shamsi = false;
    // Path components of the rendered template; the day's name is at
    // date_level, the folders before it are the fixed part.
    size_t date_level = 0;
    // The fixed part rendered, ending in "/": the folder listed for days.
    std::string list_dir;
  };
  // One output's folder of one day.
  struct DayUnit {
    size_t layout = 0;
    // Components from the day's name down to the recording folder.
    std::vector<std::string> components;
  };
  struct DayResult {
    bool deleted = false;
    int64_t files = 0;
    int64_t bytes = 0;
    std::map<int32_t, int64_t> bytes_by_output;
  };

  Layout MakeLayout(const RetainedOutput& output) const;
  // The day a folder name at the date level stands for, when the recording
  // side would have written exactly that name for it.
  std::optional<DateTime> DayOfName(const Layout& layout, const std::string& name) const;
  // Every day found, oldest first, with each output's folder of it.
  std::map<int64_t, std::vector<DayUnit>> ListDays() const;
  // Per output number, the oldest day that still holds a recording.
  std::map<int32_t, int64_t> OldestDays() const;
  DayResult DeleteDay(int64_t day, const std::vector<DayUnit>& units);
  void ReportDeleted(int64_t day, const std::string& reason, const DayResult& result);
  void ReportFailure(int64_t day, const std::string& what);
  bool BelowMinimum(size_t layout) const;
  std::optional<DiskSpace> SpaceOf(const Layout& layout) const;
  // Waits d, or less when Stop is called.
  void Rest(std::chrono::steady_clock::duration d);
  void Worker();

  RetentionSettings settings_;
  const RecordingPaths& paths_;
  DaysInUse& in_use_;
  std::vector<Layout> layouts_;
  DiskSpaceFn disk_space_;

  std::atomic<uint64_t> space_freed_{0};
  std::atomic<bool> stopping_{false};

  // Touched by the pass's thread only.
  std::set<int64_t> failure_reported_;

  mutable std::mutex figures_mutex_;
  std::map<int32_t, int64_t> oldest_day_;     // guarded by figures_mutex_
  std::map<int32_t, int64_t> deleted_bytes_;  // guarded by figures_mutex_

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool pass_requested_ = false;  // guarded by wake_mutex_
  std::thread worker_;
};

}  // namespace vorn
