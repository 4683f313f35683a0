/*
 * Keeps, per index path, the checkpoints that searches report through Scan, and hands the best one
 * to later searches of the same file. An entry is dropped when its file changes or shrinks, and
 * the least recently used entries are evicted.
 */
#include "recording/index_search_cache.h"

#include <algorithm>
#include <utility>

#include "platform/file_system.h"

namespace vorn {

IndexSearchCache::Scan::Scan(Checkpoint from) : from_(std::move(from)), max_(from_.max_before) {}

void IndexSearchCache::Scan::Passed(std::string_view time, int64_t next_offset) {
  if (time > max_) max_.assign(time);
  // Every 64th line passed records the next line's start together with the largest time seen;
  // times compare as strings, which orders fixed-width hh:nn:ss text correctly.
  if (++lines_ % kLinesPerCheckpoint == 0) found_.push_back({next_offset, max_});
}

IndexSearchCache::FileId IndexSearchCache::IdOf(int fd) {
  const platform::FileIdentity identity = platform::IdentityOf(fd);
  FileId id;
  id.dev = identity.dev;
  id.ino = identity.ino;
  id.birth_ns = identity.birth_ns;
  return id;
}

IndexSearchCache::Checkpoint IndexSearchCache::StartFor(const std::string& path, const FileId& id,
                                                        int64_t size, std::string_view target) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return {};
  Entry& e = it->second;
  // A different file, or a last checkpoint beyond the current size, means the file was replaced or
  // shrank.
  if (!(e.id == id) || (!e.points.empty() && e.points.back().offset > size)) {
    entries_.erase(it);
    return {};
  }
  e.used = ++uses_;
  // The times before the checkpoints never decrease: the last one whose
  // times all stay below the target.
  const auto after = std::partition_point(
      e.points.begin(), e.points.end(), [&](const Checkpoint& c) { return c.max_before < target; });
  if (after == e.points.begin()) return {};
  return *std::prev(after);
}

void IndexSearchCache::Extend(const std::string& path, const FileId& id, const Scan& scan) {
  if (scan.Found().empty() || id.ino == 0) return;
  std::lock_guard lock(mutex_);
  Entry& e = entries_[path];
  if (!(e.id == id)) e = Entry{id, {}, 0};
  e.used = ++uses_;
  const int64_t known = e.points.empty() ? 0 : e.points.back().offset;
  // Only a scan that began within the known part continues it.
  if (scan.From().offset > known) return;
  for (const Checkpoint& c : scan.Found()) {
    // Only checkpoints past the known end are added, so the offsets stay ascending.
    if (c.offset > known) e.points.push_back(c);
  }
  EvictLocked();
}

void IndexSearchCache::EvictLocked() {
  while (entries_.size() > kMaxFiles) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    entries_.erase(oldest);
  }
}

size_t IndexSearchCache::CheckpointCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  return it == entries_.end() ? 0 : it->second.points.size();
}

}  // namespace vorn
