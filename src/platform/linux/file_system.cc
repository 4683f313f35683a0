#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "base/unique_fd.h"

namespace vorn::platform {

std::string OwnExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string DefaultTempFolder() { return "/tmp/"; }

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::error_code ReadWholeFile(const std::string& path, std::string& bytes) {
  const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return {};
}

int64_t LocalWallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  const int64_t local_seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
  return local_seconds * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace vorn::platform
