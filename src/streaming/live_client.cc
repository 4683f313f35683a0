#include "streaming/live_client.h"

#include "http/connection.h"

namespace vorn {

LiveClient::PushResult LiveClient::Push(SharedChunk chunk, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (queued_bytes_ + chunk->size() > max_bytes) return PushResult::kOverflow;
  const bool was_empty = queue_.empty();
  queued_bytes_ += chunk->size();
  queue_.push_back(std::move(chunk));
  return was_empty ? PushResult::kFirstQueued : PushResult::kQueued;
}

SharedChunk LiveClient::Pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  SharedChunk chunk = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= chunk->size();
  return chunk;
}

size_t LiveClient::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

}  // namespace vorn
