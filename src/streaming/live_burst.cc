#include "streaming/live_burst.h"

namespace vorn {

void LiveBurst::Clear() {
  chunks_.clear();
  start_.reset();
}

void LiveBurst::Reset() {
  Clear();
  scanner_.Reset();
}

void LiveBurst::Add(const SharedChunk& chunk) {
  if (limit_ == 0 || !scanner_.Active()) return;
  const uint64_t at = scanner_.Position();
  const std::optional<uint64_t> found = scanner_.Feed(chunk->data(), chunk->size());
  if (!scanner_.Active()) {
    Clear();
    return;
  }
  chunks_.push_back(Kept{at, chunk});
  // A start point whose first bytes are no longer kept cannot be given.
  if (found && *found >= chunks_.front().at) start_ = found;
  // Kept: from the start point, or else from a PAT that may turn out to be
  // one (its key frame packet not seen yet), or else from the packet still
  // coming in.
  const uint64_t keep = start_                    ? *start_
                        : scanner_.PendingStart() ? *scanner_.PendingStart()
                                                  : scanner_.PartialStart();
  while (!chunks_.empty() && chunks_.front().at + chunks_.front().chunk->size() <= keep) {
    chunks_.pop_front();
  }
  if (scanner_.Position() - keep > limit_) Clear();
}

std::vector<LiveBurst::Slice> LiveBurst::Slices() const {
  std::vector<Slice> slices;
  if (!start_) return slices;
  slices.reserve(chunks_.size());
  for (const Kept& k : chunks_) {
    const size_t offset = k.at < *start_ ? static_cast<size_t>(*start_ - k.at) : 0;
    slices.push_back(Slice{k.chunk, offset});
  }
  return slices;
}

size_t LiveBurst::Bytes() const {
  return start_ ? static_cast<size_t>(scanner_.Position() - *start_) : 0;
}

}  // namespace vorn
