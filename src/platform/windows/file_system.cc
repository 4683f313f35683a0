#include "platform/file_system.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

// Handle owner for the functions below.
struct FileHandle {
  HANDLE h;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::error_code LastError() {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return std::error_code(static_cast<int>(error), std::system_category());
}

// The handle behind a C runtime descriptor; INVALID_HANDLE_VALUE with errno
// EBADF for a descriptor that is not open.
HANDLE HandleOf(int fd) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) errno = EBADF;
  return h;
}

// The C library's errno for the last Win32 error of a file operation.
int ErrnoOfLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A C descriptor that owns the handle, or -1 (the handle then closed).
int DescriptorOf(HANDLE h, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

}  // namespace

std::string OwnExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return WideToUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string DefaultTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp\\";
  std::string path = WideToUtf8(std::wstring_view(buffer, n));
  if (path.back() != kPathDelim) path += kPathDelim;
  return path;
}

int OpenForReading(const std::string& path) {
  // Shared with the writer and with retention, which may delete a file that
  // is being served (the reader keeps its bytes until it closes).
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfLastError();
    return -1;
  }
  return DescriptorOf(h, _O_RDONLY);
}

int OpenPlainFileForReading(const std::string& path, int64_t* size) {
  // A named pipe is no file CreateFileW opens here, and Windows files carry
  // no execute bits: a regular file is what remains to check.
  const int fd = OpenForReading(path);
  if (fd < 0) return -1;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

std::error_code OpenAsSoleWriter(const std::string& path, bool append, unique_fd& fd) {
  // Readers only: a second writer and a deletion get a sharing violation.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return std::make_error_code(std::errc::operation_would_block);
    }
    return std::error_code(static_cast<int>(error), std::system_category());
  }
  const int opened = DescriptorOf(h, _O_WRONLY | (append ? _O_APPEND : 0));
  if (opened < 0) return std::make_error_code(std::errc::too_many_files_open);
  fd.reset(opened);
  return {};
}

bool IsDiskFull(std::error_code error) {
  // The C library's write reports ENOSPC; Win32 calls their own codes.
  if (error.category() == std::system_category()) {
    return error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL ||
           error.value() == ENOSPC;
  }
  return error.value() == ENOSPC;
}

std::error_code SyncFileData(int fd) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  return {};
}

int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // A read with an offset of its own moves a synchronous handle's position:
  // it is put back afterwards, as pread leaves it (one user of the
  // descriptor at a time, unlike pread).
  const int64_t position = _lseeki64(fd, 0, SEEK_CUR);
  struct Restore {
    int fd;
    int64_t position;
    ~Restore() {
      if (position >= 0) _lseeki64(fd, position, SEEK_SET);
    }
  } restore{fd, position};
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (static_cast<size_t>(done) < count) {
    OVERLAPPED at{};
    const uint64_t pos = static_cast<uint64_t>(offset + done);
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, out + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      errno = ErrnoOfLastError();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t ReadNext(int fd, void* buffer, size_t count) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  if (!ReadFile(h, buffer, want, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoOfLastError();
    return -1;
  }
  return got;
}

FileIdentity IdentityOf(int fd) {
  FileIdentity id;
  const HANDLE h = HandleOf(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
  id.dev = info.dwVolumeSerialNumber;
  id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const int64_t ticks = (static_cast<int64_t>(info.ftCreationTime.dwHighDateTime) << 32) |
                        static_cast<int64_t>(info.ftCreationTime.dwLowDateTime);
  id.birth_ns = (ticks - kUnixEpochTicks) * 100;
  return id;
}

void RaiseOpenFileLimit() {
  static std::once_flag once;
  // The C runtime's table of descriptors; Windows itself has no small limit.
  std::call_once(once, [] { _setmaxstdio(2048); });
}

bool IsFolder(const std::string& path, bool follow_links) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // A junction or a symbolic link to a folder is a reparse point.
  return follow_links || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::error_code ReadWholeFile(const std::string& path, std::string& bytes) {
  // Shared with writers and with those that rename or delete the file, as
  // a reader of a file that another program writes must be.
  FileHandle file{CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return LastError();
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buffer, sizeof(buffer), &n, nullptr)) return LastError();
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return {};
}

int64_t LocalWallClockMs() {
  FILETIME utc;
  GetSystemTimePreciseAsFileTime(&utc);
  FILETIME local;
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  const int64_t ticks = (static_cast<int64_t>(local.dwHighDateTime) << 32) |
                        static_cast<int64_t>(local.dwLowDateTime);
  return (ticks - kUnixEpochTicks) / 10000;
}

}  // namespace vorn::platform
