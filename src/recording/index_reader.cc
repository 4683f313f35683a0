/*
 * Opens recording files and a folder's index as read-only descriptors, and reads the index through
 * a buffered line reader. It tracks in consumed_ the byte offset reached, so searches can note
 * line starts and resume from them.
 */
#include "recording/index_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/helpers.h"
#include "platform/file_system.h"

namespace vorn {

namespace {

// A "line" without CR LF this long is no index line being written.
constexpr size_t kMaxPendingLine = 64 * 1024;

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

int64_t ReadOnlyFile::Size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) ThrowSystemError("Cannot read a file's size");
  return st.st_size;
}

int64_t ReadOnlyFile::Position() const {
  const int64_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (pos < 0) ThrowSystemError("Cannot read a file's position");
  return pos;
}

void ReadOnlyFile::Seek(int64_t pos) const {
  if (::lseek(fd_.get(), pos, SEEK_SET) < 0) ThrowSystemError("Cannot seek in a file");
}

ReadOnlyFile OpenIndexedFile(const std::string& folder, const std::string& name) {
  // Refusing separators, "." and ".." keeps folder + name inside folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(platform::kFileNameDelimiters) != std::string::npos) {
    throw std::runtime_error("Not a recording file");
  }
  const std::string path = folder + name;
  const int fd = platform::OpenForReading(path);
  if (fd < 0) ThrowSystemError("Cannot open a recording file");
  return ReadOnlyFile(fd);
}

std::unique_ptr<IndexCursor> IndexCursor::Open(const std::string& folder) {
  const std::string path = folder + kIndexFileName;
  const int fd = platform::OpenForReading(path);
  if (fd < 0) {
    // A missing index or folder is not an error: the caller gets nullptr.
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    ThrowSystemError("Cannot open the recording index");
  }
  return std::make_unique<IndexCursor>(ReadOnlyFile(fd), path);
}

IndexCursor::IndexCursor(ReadOnlyFile file, std::string path)
    : file_(std::move(file)), path_(std::move(path)), reader_(file_.fd(), kBufferSize) {}

void IndexCursor::SkipTo(int64_t offset) {
  file_.Seek(offset);
  consumed_ = offset;
}

bool IndexCursor::Next(std::string& line) {
  while (reader_.ReadLine(piece_)) {
    const bool ended = reader_.LastLineEnded();
    // Two bytes are added for the CR LF that ends each written line; an unended piece is counted
    // as consumed too.
    consumed_ += static_cast<int64_t>(piece_.size()) + (ended ? 2 : 0);
    if (ended) {
      if (pending_.empty()) {
        line.swap(piece_);
      } else {
        line = std::move(pending_);
        line += piece_;
        pending_.clear();
      }
      return true;
    }
    // The start of a line still being written waits in pending_ across calls until its end
    // arrives.
    pending_ += piece_;
    // An overlong unfinished line is dropped to bound memory; whatever of it follows later comes
    // back as a line of its own.
    if (pending_.size() > kMaxPendingLine) pending_.clear();
  }
  return false;
}

bool IndexCursor::AtEnd() const {
  // The file position is how far the line reader has read, so the reader's buffer and the file
  // must both be exhausted.
  return reader_.Buffered() == 0 && file_.Position() >= file_.Size();
}

}  // namespace vorn
