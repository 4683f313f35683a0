// Stream-copies a long MPEG-TS file through the encoder component into a
// memory output, and the same file through the ffmpeg tool into /dev/null,
// and prints throughput, CPU seconds and resident memory side by side.
//
//   ingest_bench [input.ts] [repeats] [passes]
//
// With passes, a last engine-only run loops the input that many times
// more (-stream_loop) to show that memory stays flat over a long copy.
//
// Without an input, a ~1 GB H.264 + AAC file is made in the temporary
// folder first (20 s encoded once, then looped by stream copy).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ff_encoder.h"
#include "media/memory_access_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times a stream copy of an MPEG-TS file through the in-process encoder against the ffmpeg
// command-line tool making the same copy to /dev/null. main takes or makes the input, warms the
// page cache, then each repeat runs RunFfmpegTool and RunEngine in turn and prints both. Figures
// carries the wall time, CPU time and peak resident memory of one run to Print. An optional last
// engine run loops the input with -stream_loop and reports the RSS range, to show whether memory
// grows over a long copy.
struct Figures {
  double wall_s = 0;
  double cpu_s = 0;
  long max_rss_kb = 0;
};

// Adds user and system time; for example 1 s 500000 us of user time and 0 s 250000 us of system
// time give 1.75.
double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
         r.ru_stime.tv_usec / 1e6;
}

// VmRSS is in kB; atol skips the blanks after the label and stops at " kB". Returns 0 when no such
// line is found.
long CurrentRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// True only when the command ran and exited with status 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string MakeInput() {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string clip = (dir / "vorn_ingest_clip.ts").string();
  const std::string big = (dir / "vorn_ingest_1g.ts").string();
  // A file already over 900 MB is reused, so later runs skip the slow encode.
  if (std::filesystem::exists(big) && std::filesystem::file_size(big) > 900'000'000) {
    return big;
  }
  std::printf("making %s ...\n", big.c_str());
  std::fflush(stdout);
  // The second command runs only if the first succeeded. -stream_loop 45 plays the 20 s clip 46
  // times: about 8.1 Mbit/s for 920 s, which is roughly 0.93 GB before TS overhead.
  if (!Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
             "testsrc2=size=1280x720:rate=25 -f lavfi -i sine -t 20 "
             "-c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 4M "
             "-g 50 -c:a aac -b:a 128k -f mpegts " +
             clip) ||
      !Shell("ffmpeg -hide_banner -loglevel error -y -stream_loop 45 -i " + clip +
             " -c copy -f mpegts " + big)) {
    std::fprintf(stderr, "could not make the input\n");
    std::exit(1);
  }
  return big;
}

// input_options go to AddTask as input options. bytes_out, rss_low and rss_high are filled in for
// the caller.
Figures RunEngine(const std::string& input, int64_t& bytes_out, long& rss_low, long& rss_high,
                  const std::string& input_options = "") {
  vorn::media::TFFEncoder encoder;
  if (!encoder.LoadAVLib("linked")) std::exit(1);
  encoder.register_memory_protocol(true);
  vorn::media::TMemoryAccessAdapter adapter;
  std::atomic<int64_t> written{0};
  // The chunks go to /dev/null as the tool's output does, so both pay for
  // handing their bytes to the kernel.
  const int sink = open("/dev/null", O_WRONLY);
  // Runs on the encoder's thread while this thread waits, so the byte count is an atomic.
  adapter.OnWrite = [&](vorn::media::TMemoryAccessAdapter*, const uint8_t* buf, int32_t count) {
    const ssize_t n = write(sink, buf, count);
    written.fetch_add(n, std::memory_order_relaxed);
    return static_cast<int32_t>(n);
  };
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::string failure;
  // Sets done under the mutex so the wait predicate below cannot miss it. An empty ExceptionMsg
  // counts as a clean end.
  encoder.OnTerminate = [&](vorn::media::TFFEncoder*, const vorn::media::TTerminateInfo& info) {
    std::lock_guard lock(mutex);
    failure = info.ExceptionMsg;
    done = true;
    ended.notify_all();
  };
  // RUSAGE_SELF counts every thread of this process, so the before/after difference includes the
  // encoder's worker threads.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  // AddTask must come first: SetOutput then refers to task 0, and Start begins the copy. Any
  // failure ends the program.
  if (encoder.AddTask(input, {input_options}) < 0 ||
      !encoder.SetOutput(0, &adapter, "1;.ts", {"-c copy -f mpegts -flush_packets 0"}) ||
      !encoder.Start(1)) {
    std::fprintf(stderr, "engine: %s\n", encoder.LastErrMsg().c_str());
    std::exit(1);
  }
  // Resident memory, sampled once the copy is under way.
  rss_low = LONG_MAX;
  rss_high = 0;
  std::unique_lock lock(mutex);
  // Wakes every 100 ms until done. The first 300 ms are skipped so start-up allocation is not in
  // the range.
  while (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
    if (Clock::now() - start < std::chrono::milliseconds(300)) continue;
    const long rss = CurrentRssKb();
    rss_low = std::min(rss_low, rss);
    rss_high = std::max(rss_high, rss);
  }
  Figures f;
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  f.cpu_s = CpuSeconds(after) - CpuSeconds(before);
  // ru_maxrss is the process's high-water mark, so a later repeat reports at least the peak of an
  // earlier engine run.
  f.max_rss_kb = after.ru_maxrss;
  if (!failure.empty()) {
    std::fprintf(stderr, "engine ended with: %s\n", failure.c_str());
  }
  bytes_out = written.load();
  close(sink);
  return f;
}

// The tool's CPU time and peak RSS come from wait4, for that child only. The child exits with 127
// if ffmpeg cannot be executed.
Figures RunFfmpegTool(const std::string& input) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-i", input.c_str(), "-c",
           "copy", "-f", "mpegts", "-y", "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Figures f;
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu_s = CpuSeconds(usage);
  f.max_rss_kb = usage.ru_maxrss;
  return f;
}

// CPU s/GB divides CPU time by the input size; for example 4 s of CPU over 2000 MB prints 2.000.
void Print(const char* who, const Figures& f, double input_mb) {
  std::printf(
      "%-12s %8.2f s wall %9.1f MB/s %8.2f s CPU %8.3f CPU s/GB "
      "%8ld kB max RSS\n",
      who, f.wall_s, input_mb / f.wall_s, f.cpu_s, f.cpu_s / (input_mb / 1000.0), f.max_rss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string input = argc > 1 ? argv[1] : MakeInput();
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 2;
  const double input_mb = std::filesystem::file_size(input) / 1e6;
  std::printf("input %s: %.1f MB\n", input.c_str(), input_mb);
  // Reads the file once so neither run pays for disk reads.
  Shell("cat '" + input + "' > /dev/null");  // both runs read from the cache
  for (int i = 0; i < repeats; ++i) {
    int64_t bytes_out = 0;
    long rss_low = 0, rss_high = 0;
    const Figures tool = RunFfmpegTool(input);
    const Figures engine = RunEngine(input, bytes_out, rss_low, rss_high);
    std::printf("run %d\n", i + 1);
    Print("ffmpeg tool", tool, input_mb);
    Print("engine", engine, input_mb);
    std::printf(
        "engine/tool CPU ratio %.3f; engine output %.1f MB; "
        "engine RSS during copy %ld..%ld kB\n",
        engine.cpu_s / tool.cpu_s, bytes_out / 1e6, rss_low, rss_high);
  }
  // -stream_loop N plays the input N+1 times, hence passes + 1 in the report.
  if (argc > 3) {
    const int passes = std::atoi(argv[3]);
    int64_t bytes_out = 0;
    long rss_low = 0, rss_high = 0;
    const Figures engine =
        RunEngine(input, bytes_out, rss_low, rss_high, "-stream_loop " + std::to_string(passes));
    std::printf(
        "long run: %d passes, %.1f GB out in %.1f s, %.3f CPU s/GB, "
        "RSS %ld..%ld kB after the first second\n",
        passes + 1, bytes_out / 1e9, engine.wall_s, engine.cpu_s / (bytes_out / 1e9), rss_low,
        rss_high);
  }
  return 0;
}
