// Times a retention pass over a year of recordings (365 days x 24 hourly
// files and an index, sparse files of 1 MiB) and what it does to the live
// stream: output 1's write handler is timed chunk by chunk on its own thread,
// once without a pass and once while a pass deletes 357 days beside it
// (KeepDays=7). The anchor is GNU rm deleting the same day folders of a
// fresh copy of the tree (find | xargs rm -rf), from the same run.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/log_event.h"
#include "platform/event_log.h"
#include "recording/days_in_use.h"
#include "recording/index_writer.h"
#include "recording/live_sink.h"
#include "recording/output_adapter.h"
#include "recording/recording_paths.h"
#include "recording/retention.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDays = 365;
constexpr int kFilesPerDay = 24;
constexpr int32_t kChunk = 32712;  // 174 TS packets, a typical AVIO chunk
constexpr int kMinChunks = 10000;
// A chunk every 250 us is 1 Gbit/s: far above any channel, yet paced like a
// live stream rather than a disk benchmark.
constexpr std::chrono::microseconds kLiveGap(250);

class CountingSink : public vorn::LiveSink {
 public:
  void SendStream2HttpClients(const uint8_t* /*Buffer*/, int32_t Count) override { bytes += Count; }
  void RemoveAllClients() override {}
  int64_t bytes = 0;
};

const vorn::DateTime kToday = vorn::DateTime::Compose(2026, 12, 15, 10, 0, 0);

void MakeYear(const std::string& rec) {
  for (int back = 1; back <= kDays; ++back) {
    const vorn::DateTime::Parts p = kToday.AddDays(-back).Decode();
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", p.year, p.month, p.day);
    const std::string folder = rec + day + "/BENCH/";
    fs::create_directories(folder);
    for (int h = 1; h <= kFilesPerDay; ++h) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.ts", h);
      std::ofstream(folder + name).close();
      fs::resize_file(folder + name, 1 << 20);
    }
    std::ofstream(folder + "index.txt") << "00:00:00=00001.ts:0\r\n";
  }
}

struct Latencies {
  std::vector<double> us;
  double Percentile(double q) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  }
};

// Writes chunks through output 1's adapter, `gap` apart (none: back to
// back), until `keep_going` is false and at least kMinChunks were written;
// returns each Write's duration.
Latencies WriteStream(const std::string& root, std::atomic<int64_t>& fake_ms,
                      const std::atomic<bool>& keep_going, std::chrono::microseconds gap) {
  vorn::TOutPut out;
  out.CodecID = "1";
  out.Ext = ".ts";
  out.Record_ = root + "live/#Date/#TVName/";
  vorn::RecordingPaths paths({"BENCH", "yyyymmdd", out.Record_});
  vorn::IndexWriter index;
  std::atomic<int64_t> recorded{0};
  CountingSink sink;
  vorn::OutputAdapter adapter(out, &sink, paths, "H");
  adapter.MakePrimary({&index, &recorded, {&sink}, {}});
  adapter.Open();
  const std::vector<uint8_t> chunk(kChunk, 0x47);
  Latencies l;
  for (int i = 0; i < kMinChunks || keep_going.load(); ++i) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    fake_ms += 10;
    const auto start = Clock::now();
    adapter.Write(chunk.data(), kChunk);
    l.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // Truncate now and then so the live file stays small on a small /tmp.
    if (i % 4000 == 3999) {
      adapter.Close();
      index.CloseIndex();
      fs::remove_all(root + "live");
      adapter.Open();
    }
  }
  adapter.Close();
  index.CloseIndex();
  return l;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
  vorn::SetEventSink(&vorn::platform::WriteEvent);
  std::string pattern = (fs::temp_directory_path() / "vorn-retention-bench-XXXXXX").string();
  const std::string root = std::string(::mkdtemp(pattern.data())) + "/";
  const std::string rec = root + "rec/";
  std::atomic<int64_t> fake_ms{kToday.Ms()};
  vorn::SetClockForTesting([&fake_ms] { return vorn::DateTime::FromMs(fake_ms.load()); });

  auto t = Clock::now();
  MakeYear(rec);
  std::printf("tree: %d days x %d files + index, made in %.2f s\n", kDays, kFilesPerDay,
              Seconds(t));

  const vorn::RecordingPaths paths({"BENCH", "yyyymmdd", ""});
  vorn::DaysInUse in_use;
  const std::vector<vorn::RetainedOutput> outputs{{1, rec + "#Date/#TVName/", "1"}};

  // A pass that only lists: nothing is old enough.
  vorn::Retention scan({0, 0}, outputs, paths, in_use);
  t = Clock::now();
  scan.RunPass();
  const double scan_s = Seconds(t);

  // The write handler alone, then while the retention's own worker thread
  // runs its start pass, which deletes 357 days; paced like a live stream,
  // then back to back.
  double pass_s = 0;
  int64_t freed = 0;
  auto measure = [&](std::chrono::microseconds gap, Latencies& quiet, Latencies& busy) {
    std::atomic<bool> no_pass{false};
    quiet = WriteStream(root, fake_ms, no_pass, gap);
    fs::remove_all(rec);
    MakeYear(rec);
    vorn::Retention keep7({7, 0}, outputs, paths, in_use);
    std::atomic<bool> passing{true};
    std::thread watch([&] {
      const auto start = Clock::now();
      while (keep7.SpaceFreedCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pass_s = Seconds(start);
      passing = false;
    });
    keep7.Start();
    busy = WriteStream(root, fake_ms, passing, gap);
    watch.join();
    keep7.Stop();
    freed = keep7.Figures().front().deleted_bytes;
  };
  auto show = [](const char* what, Latencies& quiet, Latencies& busy) {
    const double ratio = busy.Percentile(0.99) / quiet.Percentile(0.99);
    std::printf(
        "write handler, %d B chunks %s: without a pass p50 %.1f us p99 %.1f us (%zu); "
        "during the pass p50 %.1f us p99 %.1f us (%zu); p99 ratio %.2f\n",
        kChunk, what, quiet.Percentile(0.5), quiet.Percentile(0.99), quiet.us.size(),
        busy.Percentile(0.5), busy.Percentile(0.99), busy.us.size(), ratio);
    return ratio;
  };
  // The machine is shared: three rounds, the median ratio counts.
  std::vector<double> live_ratios, flat_ratios, pass_times;
  for (int round = 0; round < 3; ++round) {
    Latencies quiet, busy;
    measure(kLiveGap, quiet, busy);
    pass_times.push_back(pass_s);
    live_ratios.push_back(show("every 250 us (live pacing)", quiet, busy));
    measure(std::chrono::microseconds(0), quiet, busy);
    pass_times.push_back(pass_s);
    flat_ratios.push_back(show("back to back", quiet, busy));
  }
  vorn::SetClockForTesting({});
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  // Anchor: GNU rm on the same day folders of a fresh tree.
  fs::remove_all(rec);
  MakeYear(rec);
  const std::string cmd = "find '" + rec +
                          "' -mindepth 1 -maxdepth 1 -name '20[0-9][0-9]-*' | sort | head -n " +
                          std::to_string(kDays - 8) + " | xargs rm -rf";
  t = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double rm_s = Seconds(t);

  std::printf("scan pass (nothing to delete, %d days): %.3f s\n", kDays, scan_s);
  std::printf(
      "deleting pass (KeepDays=7, %d days, %d files, resting as long as it works): median %.3f "
      "s, freed %.0f MiB\n",
      kDays - 8, (kDays - 8) * (kFilesPerDay + 1), median(pass_times),
      static_cast<double>(freed) / (1 << 20));
  std::printf("anchor rm -rf of the same %d day folders (no rests): %.3f s (rc %d)\n", kDays - 8,
              rm_s, rc);
  std::printf("RESULT|retention pass over a year (357 days deleted), s|%.3f|%.3f|%.3f\n",
              median(pass_times), rm_s, median(pass_times) / rm_s);
  std::printf(
      "write handler p99 during a pass / without, median of 3: live pacing %.2f (goal: at "
      "most 2), back to back %.2f\n",
      median(live_ratios), median(flat_ratios));
  fs::remove_all(root);
  return 0;
}
