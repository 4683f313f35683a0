/*
 * Owns one descriptor that is opened as the file's sole writer, and tracks the byte position
 * reached by the writes. Create and OpenForAppend both go through OpenLocked, which takes the lock
 * first and then either empties the file or seeks to its end. Write loops until all bytes are
 * written or the system refuses, and keeps the error for LastError. Truncate moves both the file's
 * end and position_ back together. Close drops the descriptor.
 */
#include "recording/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_system.h"

namespace vorn {
namespace {

std::error_code ErrnoCode() { return {errno, std::generic_category()}; }

}  // namespace

RecordingFile::RecordingFile(unique_fd fd, std::string path, int64_t position)
    : fd_(std::move(fd)), path_(std::move(path)), position_(position) {}

RecordingFile::~RecordingFile() { Close(); }

Result<std::unique_ptr<RecordingFile>> RecordingFile::Create(const std::string& path) {
  return OpenLocked(path, /*append=*/false);
}

Result<std::unique_ptr<RecordingFile>> RecordingFile::OpenForAppend(const std::string& path) {
  return OpenLocked(path, /*append=*/true);
}

Result<std::unique_ptr<RecordingFile>> RecordingFile::OpenLocked(const std::string& path,
                                                                 bool append) {
  unique_fd fd;
  // The lock is taken before any truncation, so a file that another writer holds is never emptied.
  if (const std::error_code ec = platform::OpenAsSoleWriter(path, append, fd)) {
    return Status::Error("Cannot open " + path, ec);
  }
  int64_t position = 0;
  if (append) {
    // lseek returns -1 on failure, which the position < 0 check below catches; after a successful
    // ftruncate the position stays 0.
    position = ::lseek(fd.get(), 0, SEEK_END);
  } else if (::ftruncate(fd.get(), 0) != 0) {
    position = -1;
  }
  // Reads errno as left by the failing lseek or ftruncate, so nothing may run between that call
  // and this line.
  if (position < 0) return Status::FromErrno("Cannot position in " + path);
  return std::unique_ptr<RecordingFile>(new RecordingFile(std::move(fd), path, position));
}

int32_t RecordingFile::Write(const uint8_t* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    // A closed file writes nothing and reports bad_file_descriptor.
    if (!fd_.valid()) {
      last_error_ = std::make_error_code(std::errc::bad_file_descriptor);
      break;
    }
    const ssize_t n = ::write(fd_.get(), Buffer + done, static_cast<size_t>(Count - done));
    // A write interrupted by a signal before it moved any byte is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 while bytes remain is reported as a full device.
      last_error_ = n < 0 ? ErrnoCode() : std::make_error_code(std::errc::no_space_on_device);
      break;
    }
    done += static_cast<int32_t>(n);
  }
  // Advances by the bytes written even when an error stopped the loop, so Position() always
  // matches what Write reported.
  position_ += done;
  return done;
}

Status RecordingFile::Truncate(int64_t size) {
  if (!fd_.valid()) {
    return Status::Error("Not open: " + path_,
                         std::make_error_code(std::errc::bad_file_descriptor));
  }
  if (::ftruncate(fd_.get(), size) != 0) return Status::FromErrno("Cannot truncate " + path_);
  // With O_APPEND the next write goes to the new end by itself; otherwise the
  // offset has to follow.
  if (::lseek(fd_.get(), size, SEEK_SET) < 0) return Status::FromErrno("Cannot seek in " + path_);
  // Taking a line back leaves the position at the new end, ready for the next Write.
  position_ = size;
  return Status();
}

bool RecordingFile::Sync() {
  if (!fd_.valid()) return false;
  if (const std::error_code ec = platform::SyncFileData(fd_.get())) {
    last_error_ = ec;
    return false;
  }
  return true;
}

void RecordingFile::Close() {
  // Closing the last descriptor of the open file releases the lock.
  fd_.reset();
}

}  // namespace vorn
