#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Where a search of a recording index may start without changing its
// result. The search wants the first line, in file order, whose time is at
// or after a target; a line offset is a safe start when every line before it
// is earlier than the target, which the largest time before it (kept here
// per checkpoint) tells. Indexes are only ever appended to, so what was
// learnt of a file's start stays true while the file is the same one (device,
// inode and birth time) and has not shrunk; a replaced or shorter file starts
// over. Searches of a busy day thus read a few kilobytes instead of the
// whole day's index. Safe to use from any thread.
class IndexSearchCache {
 public:
  static constexpr int kLinesPerCheckpoint = 64;
  static constexpr size_t kMaxFiles = 32;

  struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t birth_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  // A line start and the largest line time before it.
  struct Checkpoint {
    int64_t offset = 0;
    std::string max_before;
  };

  // What one search passed on its way, for Extend.
  class Scan {
   public:
    explicit Scan(Checkpoint from);
    // A line with this time was passed; the next line starts at next_offset.
    void Passed(std::string_view time, int64_t next_offset);
    const Checkpoint& From() const { return from_; }
    const std::vector<Checkpoint>& Found() const { return found_; }

   private:
    Checkpoint from_;
    std::string max_;
    int lines_ = 0;
    std::vector<Checkpoint> found_;
  };

  static IndexSearchCache& Instance();
  // The file behind an open descriptor (its birth time where the file system
  // keeps one).
  static FileId IdOf(int fd);

  // The latest checkpoint before which no line reaches target (offset 0
  // when nothing is known of the file).
  Checkpoint StartFor(const std::string& path, const FileId& id, int64_t size,
                      std::string_view target);
  // Keeps what the scan learnt beyond what is known already.
  void Extend(const std::string& path, const FileId& id, const Scan& scan);

  size_t CheckpointCount(const std::string& path) const;

 private:
  struct Entry {
    FileId id;
    std::vector<Checkpoint> points;  // ascending offsets and times
    uint64_t used = 0;
  };
  void EvictLocked();

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_
  uint64_t uses_ = 0;                     // guarded by mutex_
};

}  // namespace vorn
