#include "platform/folder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/file_system.h"
#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

std::error_code LastErrorCode() {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace

std::optional<Folder> Folder::Open(const std::string& path) {
  if (!IsFolder(path)) return std::nullopt;
  std::string with_delim = path;
  if (with_delim.back() != '\\' && with_delim.back() != '/') with_delim += '\\';
  return Folder(with_delim);
}

std::optional<Folder> Folder::OpenChild(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(kFileNameDelimiters) != std::string::npos) {
    return std::nullopt;
  }
  // A junction or symbolic link is a reparse point: never followed.
  if (!IsFolder(path_ + name, /*follow_links=*/false)) return std::nullopt;
  return Folder(path_ + name + '\\');
}

std::vector<Folder::Entry> Folder::List() const {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Utf8ToWide(path_ + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = WideToUtf8(found.cFileName);
    if (name == "." || name == "..") continue;
    const DWORD a = found.dwFileAttributes;
    const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const int64_t size = (static_cast<int64_t>(found.nFileSizeHigh) << 32) |
                         static_cast<int64_t>(found.nFileSizeLow);
    entries.push_back(Entry{name, folder && !link, !folder && !link, size});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

Folder::Hold Folder::HoldForDeletion(const std::string& name, unique_fd& held) const {
  // Delete access conflicts with the writer's sharing mode (read only), so
  // a file still being written answers with a sharing violation.
  HANDLE h =
      CreateFileW(Utf8ToWide(path_ + name).c_str(), GENERIC_READ | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? Hold::kBusy : Hold::kFailed;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Hold::kFailed;
  }
  held.reset(fd);
  return Hold::kHeld;
}

std::error_code Folder::RemoveFile(const std::string& name) const {
  // Open handles that share deletion (readers, the hold above) keep the
  // file's bytes until they close; the name goes now.
  if (!DeleteFileW(Utf8ToWide(path_ + name).c_str())) return LastErrorCode();
  return {};
}

bool Folder::RemoveFolder(const std::string& name) const {
  return RemoveDirectoryW(Utf8ToWide(path_ + name).c_str()) != 0;
}

std::optional<DiskSpaceInfo> DiskSpaceOf(const std::string& folder) {
  std::string path = folder;
  // The nearest existing folder: GetDiskFreeSpaceExW wants one that exists.
  while (!path.empty() && !IsFolder(path)) {
    if (path.back() == '\\' || path.back() == '/') path.pop_back();
    const size_t cut = path.find_last_of(kFileNameDelimiters);
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  }
  if (path.empty()) path = ".\\";
  ULARGE_INTEGER available{}, total{};
  // The bytes available to this account (its quota counted), as f_bavail.
  if (!GetDiskFreeSpaceExW(Utf8ToWide(path).c_str(), &available, &total, nullptr)) {
    return std::nullopt;
  }
  return DiskSpaceInfo{available.QuadPart, total.QuadPart};
}

}  // namespace vorn::platform
