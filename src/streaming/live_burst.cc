#include "streaming/live_burst.h"

#include <algorithm>

namespace vorn {

namespace {

bool IsMatroska(const std::vector<uint8_t>& header) {
  static constexpr uint8_t kEbmlId[] = {0x1A, 0x45, 0xDF, 0xA3};
  return header.size() >= sizeof(kEbmlId) && std::equal(kEbmlId, kEbmlId + 4, header.begin());
}

}  // namespace

void LiveBurst::Clear() {
  chunks_.clear();
  start_.reset();
}

void LiveBurst::Reset() {
  Clear();
  ts_.Reset();
  mkv_.Reset();
  header_.clear();
  header_bytes_ = 0;
  position_ = 0;
  awaiting_first_ = false;
  scan_origin_ = 0;
  scan_lost_ = false;
  source_ = Source::kTsScan;
}

void LiveBurst::Gap() {
  Clear();
  awaiting_first_ = false;
  ts_.Reset();
  scan_origin_ = position_;
  scan_lost_ = source_ == Source::kMkvScan;
}

bool LiveBurst::Add(const SharedChunk& chunk, ChunkMark mark) {
  if (limit_ == 0 || chunk->empty()) return false;
  const uint64_t at = position_;
  position_ += chunk->size();
  if (at == 0) {
    awaiting_first_ = true;
    source_ = mark == ChunkMark::kUnmarked ? Source::kTsScan
              : IsMatroska(*chunk)         ? Source::kMkvScan
                                           : Source::kMarks;
  }
  bool found = false;
  switch (source_) {
    case Source::kTsScan: {
      std::optional<uint64_t> start = ts_.Feed(chunk->data(), chunk->size());
      std::optional<uint64_t> pending = ts_.PendingStart();
      if (start) *start += scan_origin_;
      if (pending) *pending += scan_origin_;
      found = AddScanned(chunk, at, start, ts_.Active(), ts_.VideoSeen(), pending,
                         scan_origin_ + ts_.PartialStart());
      break;
    }
    case Source::kMkvScan: {
      if (mark == ChunkMark::kHeader && header_bytes_ == at) {
        header_.push_back(chunk);
        header_bytes_ += chunk->size();
      }
      const std::optional<uint64_t> start = mkv_.Feed(chunk->data(), chunk->size());
      found = AddScanned(chunk, at, start, mkv_.Active() && !scan_lost_, mkv_.VideoSeen(),
                         mkv_.PendingStart(), mkv_.PartialStart());
      break;
    }
    case Source::kMarks:
      found = AddMarked(chunk, mark, at);
      break;
  }
  if (found) awaiting_first_ = false;
  return found;
}

bool LiveBurst::AddMarked(const SharedChunk& chunk, ChunkMark mark, uint64_t at) {
  // The header is written once, before anything else.
  if (mark == ChunkMark::kHeader && header_bytes_ == at) {
    header_.push_back(chunk);
    header_bytes_ += chunk->size();
    return false;
  }
  if (mark == ChunkMark::kStartPoint) {
    chunks_.clear();
    start_ = at;
  } else if (!start_) {
    // Nothing before the first start point is given: waiting for it is
    // worth while within the limit only.
    if (position_ - header_bytes_ > limit_) awaiting_first_ = false;
    return false;
  }
  chunks_.push_back(Kept{at, chunk});
  if (position_ - *start_ > limit_) {
    Clear();
    return false;
  }
  return mark == ChunkMark::kStartPoint;
}

bool LiveBurst::AddScanned(const SharedChunk& chunk, uint64_t at, std::optional<uint64_t> found,
                           bool active, bool video_seen, std::optional<uint64_t> pending,
                           uint64_t partial) {
  if (!active) {
    Clear();
    awaiting_first_ = false;
    return false;
  }
  chunks_.push_back(Kept{at, chunk});
  // A start point whose first bytes are no longer kept cannot be given.
  const bool fresh = found && *found >= chunks_.front().at;
  if (fresh) start_ = found;
  // Kept: from the start point, or else from a point that may turn out to
  // be one (its key frame not seen yet), or else from the element or packet
  // still coming in.
  const uint64_t keep = start_ ? *start_ : pending ? *pending : partial;
  while (!chunks_.empty() && chunks_.front().at + chunks_.front().chunk->size() <= keep) {
    chunks_.pop_front();
  }
  // The first video frame has come and is not a start point: the next one
  // is a GOP away.
  if (video_seen && !fresh) awaiting_first_ = false;
  if (position_ - keep > limit_) {
    Clear();
    awaiting_first_ = false;
    return false;
  }
  return fresh;
}

std::vector<LiveBurst::Slice> LiveBurst::Slices() const {
  std::vector<Slice> slices;
  if (!start_) return slices;
  slices.reserve(header_.size() + chunks_.size());
  for (const SharedChunk& h : header_) slices.push_back(Slice{h, 0});
  for (const Kept& k : chunks_) {
    const size_t offset = k.at < *start_ ? static_cast<size_t>(*start_ - k.at) : 0;
    slices.push_back(Slice{k.chunk, offset});
  }
  return slices;
}

size_t LiveBurst::Bytes() const {
  return start_ ? header_bytes_ + static_cast<size_t>(position_ - *start_) : 0;
}

}  // namespace vorn
