#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn {

// A file that one writer appends to while others read it: the recording files
// and the index. The writer holds the file as its one writer
// (platform::OpenAsSoleWriter: a flock on Linux, the sharing mode on Windows)
// for as long as the file is open, so a second writer cannot open it; readers open
// it read-only and see it grow. Every Write is a plain write(2) with no buffer
// of our own, so after a crash of the process every byte that Write reported
// is in the file.
class RecordingFile {
 public:
  // Creates the file (or empties an existing one that no writer holds) and
  // opens it for writing at position 0. On failure the status carries the
  // system error; a file held by another writer fails with
  // operation_would_block and is left untouched.
  static Result<std::unique_ptr<RecordingFile>> Create(const std::string& path);
  // Opens the file for appending, creating it when missing, positioned at its
  // end. Same locking as Create.
  static Result<std::unique_ptr<RecordingFile>> OpenForAppend(const std::string& path);

  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Writes the whole buffer unless the file system refuses (disk full, I/O
  // error). Returns the bytes that reached the file: Count, or fewer (often
  // 0) on error, with the error kept in LastError().
  int32_t Write(const uint8_t* Buffer, int32_t Count);
  // Cuts the file back to `size` bytes and moves the position there; used to
  // take back a partly written index line.
  Status Truncate(int64_t size);
  // Forces the written data to disk (fdatasync).
  bool Sync();
  // Releases the lock and the descriptor; later writes return 0.
  void Close();

  int64_t Position() const { return position_; }
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_.valid(); }
  std::error_code LastError() const { return last_error_; }

 private:
  RecordingFile(unique_fd fd, std::string path, int64_t position);
  static Result<std::unique_ptr<RecordingFile>> OpenLocked(const std::string& path, bool append);

  unique_fd fd_;
  std::string path_;
  int64_t position_;
  std::error_code last_error_;
};

}  // namespace vorn
