#include "platform/file_system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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
  return _wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
