/*
 * Queues chunks for one client in a ring under one mutex, so the encoder's Push and the writer's
 * Pop may run on different threads. queued_bytes_ counts only each entry's bytes from its offset
 * on, which is the amount Push checks against the bound.
 */
#include "streaming/live_client.h"

#include "http/connection.h"

namespace vorn {

namespace {
constexpr size_t kKeptCapacity = 64;
}

LiveClient::PushResult LiveClient::Push(SharedChunk chunk, size_t max_bytes, size_t offset) {
  std::lock_guard lock(mutex_);
  const size_t bytes = chunk->size() - offset;
  if (queued_bytes_ + bytes > max_bytes) return PushResult::kOverflow;
  if (count_ == ring_.size()) {
    std::vector<Entry> grown(ring_.empty() ? 4 : ring_.size() * 2);
    // Copies in queue order so the oldest entry lands at index 0: with size 4, head_ 3 and count_
    // 4, old slots 3, 0, 1, 2 become 0 to 3.
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(grown);
    head_ = 0;
  }
  const bool was_empty = count_ == 0;
  queued_bytes_ += bytes;
  ring_[(head_ + count_) % ring_.size()] = Entry{std::move(chunk), offset};
  ++count_;
  return was_empty ? PushResult::kFirstQueued : PushResult::kQueued;
}

SharedChunk LiveClient::Pop(size_t* offset) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return nullptr;
  Entry entry = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  queued_bytes_ -= entry.chunk->size() - entry.offset;
  if (offset != nullptr) *offset = entry.offset;
  SharedChunk chunk = std::move(entry.chunk);
  // Room grown while the client was behind goes once it has caught up.
  if (count_ == 0 && ring_.size() > kKeptCapacity) {
    // Swapping with an empty vector frees the storage; the next Push grows it again from 4.
    std::vector<Entry>().swap(ring_);
    head_ = 0;
  }
  return chunk;
}

size_t LiveClient::Capacity() const {
  std::lock_guard lock(mutex_);
  return ring_.size();
}

size_t LiveClient::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

}  // namespace vorn
