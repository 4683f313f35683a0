// Time-shift starts and range downloads against a real stream server on
// loopback, with a synthetic full day of recording (86,400 index lines, one
// per second, 24 hourly files).
//
//  * Time to first byte (the first byte after the head) of a time-shift
//    started at a random second of the day: the first start on a day's index,
//    100 at once on a day not searched before, then 1 at a time and 100 at
//    once (p50 / p99 / max).
//  * Range downloads, beside nginx sending the same bytes from the same files
//    in the same run (Debian's nginx-light, installed here when missing, on a
//    loopback port with a configuration in a temporary folder):
//    - a 1 GB range over four 256 MB recording files, against nginx sending
//      the four files one after the other;
//    - time to the head and to the first body byte of a 10-second range and
//      of a day-long one (the day's 24 files);
//    - 10 ranges of 100 MB at once, against 10 Range requests to nginx for
//      the same slices of the same files (aggregate MB/s).
//    - the heads of short ranges timed while a 1 GB range is read from the
//      disk (its pages dropped from the cache), beside the same heads with
//      nothing else running: a cold read holds up no I/O thread.
//  Apart from that last case the files are in the page cache (written just
//  before): the figures are the server's own cost, not the disk's.
//
// Usage: timeshift_bench [work-folder]   (default: the temporary folder)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "platform/main_loop.h"
#include "streaming/http_streamer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kBytesPerSecond = 1000;
constexpr int64_t kMB = int64_t{1} << 20;
// The range folder: four files of 256 MB, one index line per MB (a second).
constexpr int kRangeFiles = 4;
constexpr int kSecondsPerRangeFile = 256;
constexpr int kRuns = 3;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string TimeText(int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return buf;
}

// A day of recording: hourly files of kBytesPerSecond a second (sparse), and
// the index with one line a second.
void WriteDay(const fs::path& folder) {
  fs::create_directories(folder);
  std::string index;
  index.reserve(86400 * 28);
  for (int hour = 0; hour < 24; ++hour) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.ts", hour + 1);
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::ftruncate(fd, int64_t{3600} * kBytesPerSecond) != 0) std::perror("ftruncate");
    ::close(fd);
    for (int s = 0; s < 3600; ++s) {
      index += TimeText(hour * 3600 + s) + "=" + name + ":" +
               std::to_string((s + 1) * kBytesPerSecond) + "\r\n";
    }
  }
  std::ofstream(folder / "index.txt", std::ios::binary) << index;
}

// One time-shift start: milliseconds from sending the request to the first
// byte after the head.
double TimeToFirstByte(uint16_t port, int second) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  SendAll(fd, "GET /?start=2024-03-01T" + TimeText(second) + " HTTP/1.1\r\nHost: b\r\n\r\n");
  std::string got;
  char buf[8192];
  double result = -1;
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    const size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos && got.size() > head_end + 4) {
      result = Ms(Clock::now() - start);
      break;
    }
  }
  ::close(fd);
  return result;
}

void PrintPercentiles(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  const auto failed = std::count(v.begin(), v.end(), -1.0);
  std::printf("%-44s n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms failed=%ld\n", what, v.size(),
              at(0.50), at(0.99), v.back(), static_cast<long>(failed));
}

std::vector<double> HundredAtOnce(uint16_t port, std::mt19937& rng) {
  std::uniform_int_distribution<int> second(0, 86397);
  std::vector<double> results(100);
  std::vector<int> seconds(100);
  for (int& s : seconds) s = second(rng);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] { results[i] = TimeToFirstByte(port, seconds[i]); });
  }
  for (auto& t : threads) t.join();
  return results;
}

// The first searches of a day's index read it from its first line; later
// ones start from what those learnt.
void BenchTimeToFirstByte(uint16_t port, std::atomic<int>& folder) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> second(0, 86397);
  std::printf("%-44s %.2f ms\n", "time-shift TTFB, first start of a day (cold)",
              TimeToFirstByte(port, 86000));
  folder = 1;
  PrintPercentiles("time-shift TTFB, 100 at once on a cold day", HundredAtOnce(port, rng));
  folder = 0;
  std::vector<double> one;
  for (int i = 0; i < 200; ++i) one.push_back(TimeToFirstByte(port, second(rng)));
  PrintPercentiles("time-shift TTFB, 1 at a time", one);

  std::vector<double> hundred;
  for (int round = 0; round < 5; ++round) {
    const std::vector<double> results = HundredAtOnce(port, rng);
    hundred.insert(hundred.end(), results.begin(), results.end());
  }
  PrintPercentiles("time-shift TTFB, 100 at once (5 rounds)", hundred);
}

struct Transfer {
  int64_t bytes = 0;
  double head_ms = 0;
  double first_byte_ms = -1;
  double total_ms = 0;
  Transfer& operator+=(const Transfer& o) {
    bytes += o.bytes;
    total_ms += o.total_ms;
    return *this;
  }
};

// The whole answer (or, with stop_after_first_byte, up to the first body
// byte), timed from sending the request.
Transfer Download(uint16_t port, const std::string& target, const std::string& headers = "",
                  bool stop_after_first_byte = false) {
  Transfer t;
  const auto start = Clock::now();
  const int fd = Connect(port);
  SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n" + headers + "\r\n");
  std::vector<char> buf(1 << 20);
  std::string head;
  bool in_body = false;
  while (true) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (in_body) {
      if (t.first_byte_ms < 0) t.first_byte_ms = Ms(Clock::now() - start);
      t.bytes += n;
      if (stop_after_first_byte) break;
      continue;
    }
    head.append(buf.data(), static_cast<size_t>(n));
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      in_body = true;
      t.head_ms = Ms(Clock::now() - start);
      t.bytes += static_cast<int64_t>(head.size() - end - 4);
      if (head.size() > end + 4) t.first_byte_ms = t.head_ms;
      if (stop_after_first_byte && t.first_byte_ms >= 0) break;
    }
  }
  t.total_ms = Ms(Clock::now() - start);
  ::close(fd);
  return t;
}

void PrintTransfer(const char* what, const Transfer& t) {
  std::printf(
      "%-44s %lld bytes, head after %4.0f ms, total %4.0f ms: %5.0f MB/s (body %5.0f MB/s)\n", what,
      static_cast<long long>(t.bytes), t.head_ms, t.total_ms,
      static_cast<double>(t.bytes) / 1e6 / (t.total_ms / 1000),
      static_cast<double>(t.bytes) / 1e6 / ((t.total_ms - t.head_ms) / 1000));
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Starts nginx on a loopback port serving root; returns its process id, or
// -1 when nginx is not to be had.
pid_t StartNginx(const fs::path& dir, const fs::path& root, uint16_t port) {
  const char* nginx = "/usr/sbin/nginx";
  if (!fs::exists(nginx)) {
    std::printf("nginx missing: installing nginx-light\n");
    if (std::system("apt-get install -y nginx-light >/dev/null 2>&1") != 0 || !fs::exists(nginx)) {
      return -1;
    }
  }
  fs::create_directories(dir / "logs");
  const std::string conf = (dir / "nginx.conf").string();
  std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                      << "pid " << (dir / "nginx.pid").string() << ";\n"
                      << "error_log " << (dir / "logs/error.log").string() << ";\n"
                      << "events { worker_connections 64; }\n"
                      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                      << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                      << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
                      << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                      << "    root " << root.string() << ";\n  }\n}\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(nginx, nginx, "-p", dir.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    if (up) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string RangeFileName(int file) { return "r" + std::to_string(file + 1) + ".ts"; }

// The index time of second j of range file k, from 10:00:00.
std::string RangeTime(int file, int j) { return TimeText(36000 + file * kSecondsPerRangeFile + j); }

// Four 256 MB recording files of real (non-zero) bytes, and an index line a
// MB ("a second"), the last one at the end of the last file.
void WriteRangeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<char> block(static_cast<size_t>(kMB));
  std::mt19937 rng(7);
  for (auto& c : block) c = static_cast<char>(rng());
  std::string index;
  for (int k = 0; k < kRangeFiles; ++k) {
    std::ofstream out(folder / RangeFileName(k), std::ios::binary);
    for (int j = 0; j < kSecondsPerRangeFile; ++j) {
      block[0] = static_cast<char>(k);
      block[1] = static_cast<char>(j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      index += RangeTime(k, j) + "=" + RangeFileName(k) + ":" + std::to_string(j * kMB) + "\r\n";
    }
  }
  index += RangeTime(kRangeFiles, 0) + "=" + RangeFileName(kRangeFiles - 1) + ":" +
           std::to_string(kSecondsPerRangeFile * kMB) + "\r\n";
  std::ofstream(folder / "index.txt", std::ios::binary) << index;
}

std::string RangeTarget(const std::string& from, const std::string& to) {
  return "/?start=2024-03-01T" + from + "&end=2024-03-01T" + to;
}

void PrintAggregate(const char* what, int64_t bytes, double ms) {
  std::printf("%-44s %lld bytes in %5.0f ms: %5.0f MB/s\n", what, static_cast<long long>(bytes), ms,
              static_cast<double>(bytes) / 1e6 / (ms / 1000));
}

// 10 downloads at once; their bytes and the wall time until the last ends.
template <typename Fetch>
void TenAtOnce(const char* what, Fetch fetch) {
  std::vector<Transfer> results(10);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) threads.emplace_back([&, i] { results[i] = fetch(i); });
  for (auto& t : threads) t.join();
  const double ms = Ms(Clock::now() - start);
  int64_t bytes = 0;
  for (const Transfer& t : results) bytes += t.bytes;
  PrintAggregate(what, bytes, ms);
}

// Milliseconds from sending a HEAD request to the end of its answer.
double HeadTime(uint16_t port, const std::string& target) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  SendAll(fd, "HEAD " + target + " HTTP/1.1\r\nHost: b\r\n\r\n");
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
  return Ms(Clock::now() - start);
}

// Drops the range files' pages from the page cache (written back first).
void EvictRangeFiles(const fs::path& range) {
  for (int k = 0; k < kRangeFiles; ++k) {
    const int fd = ::open((range / RangeFileName(k)).c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The heads of short ranges, which the I/O threads send, timed one after
// another while nothing else runs and then while a 1 GB range is read from
// the disk (its pages dropped from the cache first).
void BenchColdRange(uint16_t port, const fs::path& range) {
  const std::string shortRange = RangeTarget(RangeTime(3, 200), RangeTime(3, 202));
  std::vector<double> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(HeadTime(port, shortRange));
  PrintPercentiles("short range HEAD, nothing else running", idle);
  EvictRangeFiles(range);
  std::atomic<bool> done{false};
  Transfer cold;
  std::thread download([&] {
    cold = Download(port, RangeTarget(RangeTime(0, 0), RangeTime(kRangeFiles - 1, 255)));
    done = true;
  });
  std::vector<double> busy;
  while (!done) busy.push_back(HeadTime(port, shortRange));
  download.join();
  PrintTransfer("range download 1 GB from the disk (cold)", cold);
  PrintPercentiles("short range HEAD during the cold 1 GB range", busy);
}

void BenchRange(vorn::TVORN_HttpStreamer& streamer, std::atomic<int>& folder, const fs::path& work,
                const fs::path& range) {
  WriteRangeFolder(range);
  const uint16_t nginx_port = FreePort();
  const pid_t nginx = StartNginx(work / "nginx", range, nginx_port);
  const uint16_t port = streamer.LocalPort();
  const std::string whole = RangeTarget(RangeTime(0, 0), RangeTime(kRangeFiles - 1, 255));
  for (int run = 0; run < kRuns; ++run) {
    PrintTransfer("range download 1 GB over 4 files", Download(port, whole));
    if (nginx > 0) {
      Transfer t;
      for (int k = 0; k < kRangeFiles; ++k) t += Download(nginx_port, "/" + RangeFileName(k));
      PrintAggregate("nginx, the same 4 files one after another", t.bytes, t.total_ms);
    }
  }
  // Ten 100 MB slices, each inside one file, as ranges and as nginx Ranges.
  struct Slice {
    int file, from;
  };
  const Slice slices[10] = {{0, 0},   {0, 120}, {1, 0},   {1, 120}, {2, 0},
                            {2, 120}, {3, 0},   {3, 120}, {0, 60},  {1, 60}};
  for (int run = 0; run < kRuns; ++run) {
    TenAtOnce("10 ranges of 100 MB at once, aggregate", [&](int i) {
      const Slice s = slices[i];
      return Download(port, RangeTarget(RangeTime(s.file, s.from), RangeTime(s.file, s.from + 99)));
    });
    if (nginx > 0) {
      TenAtOnce("nginx, the same 10 slices at once, aggregate", [&](int i) {
        const Slice s = slices[i];
        return Download(nginx_port, "/" + RangeFileName(s.file),
                        "Range: bytes=" + std::to_string(s.from * kMB) + "-" +
                            std::to_string((s.from + 100) * kMB - 1) + "\r\n");
      });
    }
  }
  if (nginx > 0) {
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
  } else {
    std::printf("nginx not available: no comparison\n");
  }
  BenchColdRange(port, range);
  // Time to the head and the first body byte on the day of 24 files.
  folder = 0;
  for (int run = 0; run < kRuns; ++run) {
    for (const auto& [what, to] : {std::pair{"range of 10 s: head / first byte", "10:00:10"},
                                   std::pair{"range of a day: head / first byte", "23:59:59"}}) {
      const std::string from =
          std::string(what).find("day") != std::string::npos ? "00:00" : "10:00";
      const Transfer t = Download(port, RangeTarget(from, to), "", true);
      std::printf("%-44s %.2f ms / %.2f ms\n", what, t.head_ms, t.first_byte_ms);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) /
                        ("vorn_timeshift_bench_" + std::to_string(::getpid()));
  const fs::path day = work / "day";
  const fs::path cold_day = work / "cold_day";
  const fs::path range = work / "range";
  ::setenv("Temp", (work / "temp").c_str(), 1);
  WriteDay(day);
  WriteDay(cold_day);
  // The end of the recorded day, so that every start is in the past and the
  // day of the month matches.
  vorn::SetClockForTesting([] { return vorn::DateTime::Compose(2024, 3, 1, 23, 59, 59); });
  std::thread loop([] { vorn::platform::MainLoop::Instance().Run(); });
  std::atomic<int> folder{0};
  const fs::path folders[] = {day, cold_day, range};
  {
    vorn::TVORN_HttpStreamer streamer(
        0, "BENCH", 0,
        [&](vorn::TVORN_HttpStreamer*, const std::string&, vorn::DateTime, std::string& APath) {
          APath = folders[folder].string() + "/";
        });
    BenchTimeToFirstByte(streamer.LocalPort(), folder);
    folder = 2;
    BenchRange(streamer, folder, work, range);
  }
  vorn::platform::MainLoop::Instance().Quit();
  loop.join();
  fs::remove_all(work);
  return 0;
}
