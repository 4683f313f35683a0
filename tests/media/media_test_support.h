#ifndef VORN_TESTS_MEDIA_MEDIA_TEST_SUPPORT_H_
#define VORN_TESTS_MEDIA_MEDIA_TEST_SUPPORT_H_

// Helpers for the media tests: a temporary folder, real media made by the
// ffmpeg tool, ffprobe read-backs, and a main loop stand-in for events.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/helpers.h"
#include "support/test_host.h"
#include "support/test_system.h"

namespace vorn::media::testing {

class TempDir {
 public:
  TempDir() : path_(test_support::MakeTempFolder("vorn_media_")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The folder the tests load the FFmpeg libraries from: the test program's
// own. The Windows build copies the FFmpeg DLLs there; the Linux build links
// the libraries and loads nothing from a folder.
inline std::string LibrariesFolder() { return GetExePath(); }

// Words split at blanks: option texts of the tests hold no quoted blanks.
inline std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs the ffmpeg or ffprobe tool with the words of options, then the given
// file arguments (as the tool sees their paths); returns its standard output
// (and error) and sets *exit_code.
inline std::string RunTool(const std::string& tool, const std::string& options,
                           const std::vector<std::string>& files, int* exit_code) {
  std::vector<std::string> args = Words(options);
  for (const std::string& file : files) args.push_back(test_support::ProgramPath(file));
  return test_support::RunProgram(tool, args, exit_code, /*merge_stderr=*/true);
}

// The first encoder that options name ("-c:v NAME", "-c:a NAME", "-c NAME")
// which the linked FFmpeg lacks; "" when it has them all. Tests of an
// encoder's own options skip, saying so, where the build has no such
// encoder (the Windows FFmpeg has no libx264, libx265 or libmp3lame).
inline std::string MissingEncoder(const std::string& options) {
  const std::vector<std::string> words = Words(options);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!words[i].starts_with("-c") || words[i + 1] == "copy") continue;
    if (words[i] != "-c" && words[i] != "-c:v" && words[i] != "-c:a") continue;
    if (avcodec_find_encoder_by_name(words[i + 1].c_str()) == nullptr) return words[i + 1];
  }
  return {};
}

// The video encoder the tests transcode with, and the codec name ffprobe
// shows for it: libx264 on Linux; FFmpeg's own MPEG-4 part 2 encoder on
// Windows, which has no libx264 build.
#ifdef _WIN32
inline const std::string kVideoEncoder = "mpeg4";
inline const std::string kVideoCodecName = "mpeg4";
#else
inline const std::string kVideoEncoder = "libx264 -preset ultrafast";
inline const std::string kVideoCodecName = "h264";
#endif

// An H.264 + AAC MPEG-TS of the given length, video at 25 fps with a key
// frame every second (made by the ffmpeg tool, which has libx264 on every
// host the tests run on: under Wine it is the Linux host's).
inline bool MakeSampleTs(const std::string& path, int seconds, const std::string& extra = "") {
  int code = 0;
  const std::string output = RunTool(
      "ffmpeg",
      "-hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine "
      "-t " +
          std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac " + extra + " -f mpegts",
      {path}, &code);
  EXPECT_EQ(code, 0) << output;
  return code == 0;
}

// ffprobe's "key=value" lines for the entries asked for.
inline std::string Probe(const std::string& target, const std::string& entries,
                         const std::string& extra = "") {
  int code = 0;
  return RunTool("ffprobe", "-v error " + extra + " -show_entries " + entries + " -of default=nw=1",
                 {target}, &code);
}

// The bytes of the files one after the other in a new file.
inline bool JoinFiles(const std::vector<std::string>& parts, const std::string& joined) {
  std::ofstream out(joined, std::ios::binary);
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) return false;
    out << in.rdbuf();
  }
  return static_cast<bool>(out.flush());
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
