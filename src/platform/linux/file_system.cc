/*
 * Linux versions of the file-system helpers, as thin wrappers over POSIX and Linux calls. Open
 * flags carry the policies: close-on-exec, no following of links, and no blocking on named pipes.
 * flock provides single-writer exclusion, and statx provides file identity. Failures return -1
 * with errno, or a std::error_code built from errno.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "base/unique_fd.h"

namespace vorn::platform {

std::string OwnExecutablePath() {
  std::array<char, 4096> buffer{};
  // readlink does not add a terminating NUL, so the returned length n bounds the string; 0 or -1
  // gives "".
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string DefaultTempFolder() { return "/tmp/"; }

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenPlainFileForReading(const std::string& path, int64_t* size) {
  // O_NOFOLLOW: a link is judged by the caller's full resolution;
  // O_NONBLOCK: a named pipe must not hold the thread.
  unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return -1;
  struct stat st {};
  // Directories, devices and pipes fail S_ISREG. An execute bit for any class also refuses the
  // file.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    return -1;
  }
  *size = st.st_size;
  // release hands the descriptor to the caller; every earlier return lets unique_fd close it.
  return fd.release();
}

std::error_code ReadWholeFile(const std::string& path, std::string& bytes) {
  const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried. Bytes already appended stay in bytes when a later read
      // fails.
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return {};
}

std::error_code OpenAsSoleWriter(const std::string& path, bool append, unique_fd& fd) {
  // No O_TRUNC here: the file may belong to another writer, and emptying it
  // must wait until the lock says it does not.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
  unique_fd opened(::open(path.c_str(), flags, 0644));
  if (!opened.valid()) return {errno, std::system_category()};
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. On
  // failure the opened descriptor closes and fd is left untouched.
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) return {errno, std::system_category()};
  fd = std::move(opened);
  return {};
}

bool IsDiskFull(std::error_code error) {
  return error.value() == ENOSPC || error.value() == EDQUOT;
}

std::error_code SyncFileData(int fd) {
  if (::fdatasync(fd) != 0) return {errno, std::system_category()};
  return {};
}

int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  return ::pread(fd, buffer, count, offset);
}

int64_t ReadNext(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

FileIdentity IdentityOf(int fd) {
  struct statx stx {};
  FileIdentity id;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) return id;
  // The major number goes in the high 32 bits and the minor in the low 32, so distinct devices
  // give distinct values.
  id.dev = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
  id.ino = stx.stx_ino;
  if (stx.stx_mask & STATX_BTIME) {
    // For example, 2 s and 5 ns give 2,000,000,005. birth_ns stays 0 when the file system reports
    // no birth time.
    id.birth_ns = stx.stx_btime.tv_sec * 1000000000LL + stx.stx_btime.tv_nsec;
  }
  return id;
}

void RaiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    // The limit is only ever raised, never lowered. A failed setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

bool IsFolder(const std::string& path, bool follow_links) {
  struct stat st {};
  if (path.empty()) return false;
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

int64_t LocalWallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // tm_gmtoff is seconds east of UTC: at UTC+2 it adds 7,200 s, so the result runs 7,200,000 ms
  // ahead of the UTC count.
  const int64_t local_seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
  return local_seconds * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace vorn::platform
