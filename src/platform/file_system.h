#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.h"

namespace vorn::platform {

// The path separator of the system: "/" on Linux, "\" on Windows.
#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
// Characters after which a file name starts: Windows also takes "/" and the
// drive's ":".
inline constexpr std::string_view kFileNameDelimiters = "\\/:";
#else
inline constexpr char kPathDelim = '/';
inline constexpr std::string_view kFileNameDelimiters = "/";
#endif

// Full path of the running executable, "" when the system cannot tell.
std::string OwnExecutablePath();

// The temporary folder when no "Temp" variable names one, with a trailing
// separator: "/tmp/" on Linux, GetTempPathW's folder on Windows.
std::string DefaultTempFolder();

// Appends the whole file to bytes. The error is
// std::errc::no_such_file_or_directory (or not_a_directory) when the file is
// not there; readers and writers of the file may have it open meanwhile.
std::error_code ReadWholeFile(const std::string& path, std::string& bytes);

// Opens a file for reading and returns its descriptor (for read, lseek,
// fstat and close), or -1 with errno set (ENOENT when it is not there). The
// descriptor is not passed on to child processes; on Windows it reads bytes
// untranslated, the path is UTF-8, and the file stays open to its writer and
// to deletion (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).
int OpenForReading(const std::string& path);

// Opens path for reading, as OpenForReading, only when it is a plain file
// that may be served as it stands: a regular file without execute bits, not
// reached through a symbolic link (Linux; such a path is left to a full
// check), and never waiting on a named pipe. Its size goes to *size. -1 for
// anything else.
int OpenPlainFileForReading(const std::string& path, int64_t* size);

// Opens a file as its one writer, creating it when missing, positioned at 0
// (nothing is cut). While the descriptor is open no second writer gets the
// file (the error is then operation_would_block) and readers may read it as
// it grows. Linux: an exclusive advisory flock. Windows: the sharing mode
// FILE_SHARE_READ alone, so that neither a second writer nor a deletion
// (retention) gets the file while it is written. append: every write goes to
// the end.
std::error_code OpenAsSoleWriter(const std::string& path, bool append, unique_fd& fd);

// Whether a failed write's error means the disk (or the user's quota) is
// full.
bool IsDiskFull(std::error_code error);

// Forces the file's written data to the disk (fdatasync, FlushFileBuffers).
std::error_code SyncFileData(int fd);

// Reads count bytes at offset without moving the file position (pread;
// Windows puts the position back, so the descriptor must not be used by
// another thread meanwhile); returns the count read, or -1 with errno set.
int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset);

// Reads up to count bytes from the file position and moves it on (read);
// returns the count read (0 at the end), or -1 with errno set. A file that
// grew after a read found its end is read on: Windows reads through the
// handle, since a C runtime's read may keep answering 0 once it met the end.
int64_t ReadNext(int fd, void* buffer, size_t count);

// What tells one file from another while both exist: the device (volume)
// and the inode (file index), and the birth (creation) time where the system
// keeps one, since an inode number can be reused. All zero when the system
// cannot tell.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t birth_ns = 0;
};
FileIdentity IdentityOf(int fd);

// Lets the process hold many files open at once (a range download keeps
// every file it spans open): the soft limit of open files goes up to the
// hard one on Linux, the C runtime's limit to its maximum on Windows. Once
// per process; later calls do nothing.
void RaiseOpenFileLimit();

// Whether path names an existing folder; a link to one counts only when
// follow_links is true.
bool IsFolder(const std::string& path, bool follow_links = true);

// The local wall-clock time as milliseconds since 1970-01-01 00:00 local time
// (the time zone's offset added to the UTC count).
int64_t LocalWallClockMs();

}  // namespace vorn::platform
