#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "recording/index_format.h"
#include "recording/index_search_cache.h"
#include "recording/line_reader.h"

namespace vorn {

// The reading side of the recording index that IndexWriter writes: the
// recording files it names, and a cursor that follows an index the recorder
// is still appending to.

// A read-only file descriptor with the calls the readers make on it.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  explicit ReadOnlyFile(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  // Each throws std::runtime_error when the system call fails.
  int64_t Size() const;
  int64_t Position() const;
  void Seek(int64_t pos) const;

 private:
  unique_fd fd_;
};

// A recording file named by the index of folder, opened for reading while
// the recorder may still append to it. Every file an index names lies in its
// folder: a name that is empty or leads elsewhere is refused. Errors never
// carry the path (their texts may reach clients).
ReadOnlyFile OpenIndexedFile(const std::string& folder, const std::string& name);

// A folder's index read line by line. Only whole lines come back: the start
// of a line the recorder is still writing waits for the rest of it.
class IndexCursor {
 public:
  static constexpr int32_t kBufferSize = 4096;

  // The index of folder (with its trailing separator); nullptr when the
  // folder has none.
  static std::unique_ptr<IndexCursor> Open(const std::string& folder);

  IndexCursor(ReadOnlyFile file, std::string path);

  // Before the first line only: go on from a line start further down.
  void SkipTo(int64_t offset);
  bool Next(std::string& line);
  // The file offset of the line after the one Next gave last.
  int64_t NextOffset() const { return consumed_; }
  // Whether every byte the index holds by now has been read.
  bool AtEnd() const;
  int64_t Size() const { return file_.Size(); }
  IndexSearchCache::FileId Id() const { return IndexSearchCache::IdOf(file_.fd()); }
  const std::string& Path() const { return path_; }

 private:
  ReadOnlyFile file_;
  std::string path_;
  TBufferedLineReader reader_;
  std::string piece_;
  std::string pending_;
  int64_t consumed_ = 0;
};

}  // namespace vorn
