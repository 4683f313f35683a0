#ifndef VORN_TESTS_MEDIA_MEDIA_TEST_SUPPORT_H_
#define VORN_TESTS_MEDIA_MEDIA_TEST_SUPPORT_H_

// Helpers for the media tests: a temporary folder, real media made by the
// ffmpeg tool, ffprobe read-backs, and a main loop stand-in for events.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace vorn::media::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn_media_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its standard output, sets exit_code.
inline std::string RunCommand(const std::string& command, int* exit_code) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *exit_code = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, n);
  }
  const int status = pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// An H.264 + AAC MPEG-TS of the given length, video at 25 fps with a key
// frame every second.
inline bool MakeSampleTs(const std::string& path, int seconds, const std::string& extra = "") {
  int code = 0;
  RunCommand(
      "ffmpeg -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t " +
          std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac " + extra +
          " -f mpegts '" + path + "' 2>&1",
      &code);
  return code == 0;
}

// ffprobe's "key=value" lines for the entries asked for.
inline std::string Probe(const std::string& target, const std::string& entries,
                         const std::string& extra = "") {
  int code = 0;
  return RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                        " -of default=nw=1 '" + target + "' 2>&1",
                    &code);
}

// Stands in for the main loop: events posted by the encoder queue up here
// and run on the test's thread while it waits.
class EventPump {
 public:
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> event) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
      }
      signal_.notify_all();
    };
  }

  // Runs posted events until done() holds or the timeout passes.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!signal_.wait_until(lock, deadline, [this] { return !events_.empty(); })) {
        return done();
      }
      auto event = std::move(events_.front());
      events_.pop_front();
      lock.unlock();
      event();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<std::function<void()>> events_;
};

}  // namespace vorn::media::testing

#endif  // VORN_TESTS_MEDIA_MEDIA_TEST_SUPPORT_H_
