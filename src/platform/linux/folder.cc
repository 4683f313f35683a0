/*
 * Keeps a folder's descriptor and resolves every name relative to it with the *at calls. OpenChild
 * adds O_NOFOLLOW, so a link is never entered. List stats entries without following links.
 * HoldForDeletion takes the same exclusive flock as OpenAsSoleWriter. DiskSpaceOf climbs to the
 * nearest existing parent before calling statvfs.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vorn::platform {

std::optional<Folder> Folder::Open(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return Folder(std::move(fd));
}

std::optional<Folder> Folder::OpenChild(const std::string& name) const {
  // A symbolic link (ELOOP, ENOTDIR) or a missing folder: nothing.
  unique_fd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return Folder(std::move(fd));
}

std::vector<Folder::Entry> Folder::List() const {
  std::vector<Entry> entries;
  // The dup is needed because closedir closes the descriptor it was given, and fd_ must stay open.
  // If dup fails, fdopendir fails and the list is empty.
  DIR* stream = ::fdopendir(::dup(fd_.get()));
  if (stream == nullptr) return entries;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry removed between readdir and fstatat is skipped. A symbolic link is listed with both
    // flags false.
    if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(Entry{name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), st.st_size});
  }
  ::closedir(stream);
  return entries;
}

Folder::Hold Folder::HoldForDeletion(const std::string& name, unique_fd& held) const {
  // O_NONBLOCK keeps a named pipe from stalling the open.
  unique_fd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Hold::kFailed;
  // A writer holds its file locked: it is still being recorded.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Hold::kBusy;
  held = std::move(fd);
  return Hold::kHeld;
}

std::error_code Folder::RemoveFile(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return {errno, std::generic_category()};
  return {};
}

bool Folder::RemoveFolder(const std::string& name) const {
  return ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<DiskSpaceInfo> DiskSpaceOf(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p(folder);
  while (!std::filesystem::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
  if (p.empty()) p = ".";
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  // f_bavail: what an unprivileged writer such as the recorder may use.
  return DiskSpaceInfo{static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace vorn::platform
