// Transcodes a fixed 1280x720 H.264 + AAC file to 640x360 libx264 + AAC
// through the encoder component, and the same file through the ffmpeg tool
// with the same options and threads, and prints wall seconds, CPU seconds
// and the speed ratio (ours / tool) side by side.
//
//   transcode_bench [input.ts] [repeats] [threads]
//
// Without an input, ~30 s of 1280x720 25 fps H.264 + AAC is made in the
// temporary folder first. Threads 0 (the default) lets the codecs choose,
// as the tool does when -threads is not given.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/ff_encoder.h"
#include "media/memory_access_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall seconds come from the steady clock around each run; CPU seconds are user plus system time
// taken from rusage.
struct Figures {
  double wall_s = 0;
  double cpu_s = 0;
};

// Adds user and system time, each as seconds plus microseconds over 1e6; for example 2 s 500000 µs
// user and 0 s 250000 µs system give 2.75.
double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
         r.ru_stime.tv_usec / 1e6;
}

// Counts as success only when std::system returns 0, so a command exiting non-zero and a shell
// that cannot run are both failures.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string MakeInput() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vorn_transcode_720p30s.ts").string();
  // An existing file over 1,000,000 bytes is reused so repeated runs skip generation; a missing or
  // smaller one is regenerated, and -y overwrites it.
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 1'000'000) return path;
  std::printf("making %s ...\n", path.c_str());
  // Flushed so the message shows before the long ffmpeg run begins.
  std::fflush(stdout);
  if (!Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
             "testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
             "-t 30 -c:v libx264 -preset veryfast -b:v 4M -g 50 -c:a aac -b:a 128k -ac 2 "
             "-f mpegts " +
             path)) {
    std::fprintf(stderr, "could not make the input\n");
    std::exit(1);
  }
  return path;
}

// Both runs use this one string, so the engine and the tool get identical options; threads 0 is
// passed on as "-threads 0".
std::string Options(int threads) {
  return "-c:v libx264 -preset veryfast -s 640x360 -b:v 1M -c:a aac -b:a 96k -threads " +
         std::to_string(threads) + " -f mpegts";
}

Figures RunEngine(const std::string& input, int threads, int64_t& bytes_out) {
  vorn::media::TFFEncoder encoder;
  if (!encoder.LoadAVLib("linked")) std::exit(1);
  encoder.register_memory_protocol(true);
  vorn::media::TMemoryAccessAdapter adapter;
  // The chunks go to /dev/null as the tool's output does.
  const int sink = open("/dev/null", O_WRONLY);
  int64_t written = 0;
  adapter.OnWrite = [&](vorn::media::TMemoryAccessAdapter*, const uint8_t* buf, int32_t count) {
    const ssize_t n = write(sink, buf, count);
    written += n;
    return static_cast<int32_t>(n);
  };
  // OnTerminate runs on the encoder's side and sets done under the mutex; the predicate wait below
  // also covers an end that comes before the wait starts.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::string failure;
  encoder.OnTerminate = [&](vorn::media::TFFEncoder*, const vorn::media::TTerminateInfo& info) {
    std::lock_guard lock(mutex);
    failure = info.ExceptionMsg;
    done = true;
    ended.notify_all();
  };
  rusage before{}, after{};
  // RUSAGE_SELF covers the whole process, so the CPU figure includes every encoder thread as well
  // as this waiting thread.
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  // Short-circuits: SetOutput runs only after AddTask returns a non-negative value, and Start only
  // after SetOutput succeeds; any failure exits.
  if (encoder.AddTask(input, {""}) < 0 ||
      !encoder.SetOutput(0, &adapter, "1;.ts", {Options(threads)}) || !encoder.Start(1)) {
    std::fprintf(stderr, "engine: %s\n", encoder.LastErrMsg().c_str());
    std::exit(1);
  }
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return done; });
  Figures f;
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  f.cpu_s = CpuSeconds(after) - CpuSeconds(before);
  if (!failure.empty()) std::fprintf(stderr, "engine ended with: %s\n", failure.c_str());
  bytes_out = written;
  close(sink);
  return f;
}

Figures RunFfmpegTool(const std::string& input, int threads) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", input};
  std::istringstream words(Options(threads));
  // The options are split on whitespace into separate argv words, while the input path stays a
  // single argument whatever it contains.
  for (std::string word; words >> word;) args.push_back(word);
  args.insert(args.end(), {"-y", "/dev/null"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before fork, so wall time includes process start-up.
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own usage, so this CPU figure is the tool's alone.
  wait4(child, &status, 0, &usage);
  Figures f;
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu_s = CpuSeconds(usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "ffmpeg failed\n");
  return f;
}

// Realtime factor is media seconds over wall seconds; 30 s of media in 10 s wall prints 3.00x.
void Print(const char* who, const Figures& f, double media_s) {
  std::printf("%-12s %8.2f s wall %8.2f s CPU %6.2fx realtime\n", who, f.wall_s, f.cpu_s,
              media_s / f.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string input = argc > 1 ? argv[1] : MakeInput();
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 2;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  // Fixed at 30 to match the generated input; the length of a given input file is not measured.
  const double media_s = 30;
  std::printf("input %s, options: %s\n", input.c_str(), Options(threads).c_str());
  Shell("cat '" + input + "' > /dev/null");  // both runs read from the cache
  for (int i = 0; i < repeats; ++i) {
    int64_t bytes_out = 0;
    // Within each repeat the tool runs first and the engine second.
    const Figures tool = RunFfmpegTool(input, threads);
    const Figures engine = RunEngine(input, threads, bytes_out);
    std::printf("run %d\n", i + 1);
    Print("ffmpeg tool", tool, media_s);
    Print("engine", engine, media_s);
    // Wall ratio is tool over engine, so above 1 means the engine was faster (12 s against 10 s
    // gives 1.200); the CPU ratio is engine over tool, so below 1 means the engine used less CPU.
    std::printf("speed ours/tool %.3f (wall); CPU ours/tool %.3f; engine output %.2f MB\n",
                tool.wall_s / engine.wall_s, engine.cpu_s / tool.cpu_s, bytes_out / 1e6);
  }
  return 0;
}
