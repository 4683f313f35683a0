#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace vorn::platform {

// A folder opened for listing and for deleting what is in it. Folders below
// it are reached without following a symbolic link (Linux: openat with
// O_NOFOLLOW on a descriptor chain; Windows: a folder that is a reparse
// point is refused), so a link planted inside never leads elsewhere.
class Folder {
 public:
  // The folder at path (a link to it is followed at this level); nothing
  // when it is not there or not a folder.
  static std::optional<Folder> Open(const std::string& path);
  // The folder `name` inside this one, never through a link.
  std::optional<Folder> OpenChild(const std::string& name) const;

  struct Entry {
    std::string name;
    bool is_folder = false;   // a real folder, not a link to one
    bool is_regular = false;  // a plain file, not a link
    int64_t size = 0;
  };
  // Everything in the folder but "." and "..".
  std::vector<Entry> List() const;

  enum class Hold { kHeld, kBusy, kFailed };
  // Opens the regular file `name` so that it can be deleted and no writer
  // can take it meanwhile. kBusy when its writer still holds it (Linux: its
  // flock; Windows: its sharing mode), kFailed when it cannot be opened.
  Hold HoldForDeletion(const std::string& name, unique_fd& held) const;
  // Deletes the file `name` (held or not); readers that have it open keep
  // reading it. no_such_file_or_directory when it is already gone.
  std::error_code RemoveFile(const std::string& name) const;
  // Removes the empty folder `name`; false when it is not empty or cannot go.
  bool RemoveFolder(const std::string& name) const;

 private:
#ifdef _WIN32
  explicit Folder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // with a trailing separator
#else
  explicit Folder(unique_fd fd) : fd_(std::move(fd)) {}
  unique_fd fd_;
#endif
};

// Free and total bytes of the file system that holds folder (or its nearest
// existing parent).
struct DiskSpaceInfo {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
};
std::optional<DiskSpaceInfo> DiskSpaceOf(const std::string& folder);

}  // namespace vorn::platform
