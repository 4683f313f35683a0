#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

namespace http {
class Connection;
}

using SharedChunk = std::shared_ptr<const std::vector<uint8_t>>;

// A live client's queue of chunks still to be written to its connection.
// The encoder's thread appends (never waiting on the socket); the client's
// own coroutine takes chunks off and writes them.
class LiveClient {
 public:
  enum class PushResult {
    kQueued,       // the writer has chunks before this one: it is awake
    kFirstQueued,  // the queue was empty: the writer may be waiting
    kOverflow,     // nothing queued: the bound would be passed
  };

  explicit LiveClient(std::shared_ptr<http::Connection> context) : context_(std::move(context)) {}
  LiveClient(const LiveClient&) = delete;
  LiveClient& operator=(const LiveClient&) = delete;

  http::Connection& Context() const { return *context_; }
  const std::shared_ptr<http::Connection>& SharedContext() const { return context_; }

  // Appends the chunk's bytes from offset on unless the queue would then
  // hold more than max_bytes. Does not wake the writer: the caller signals
  // the connection.
  PushResult Push(SharedChunk chunk, size_t max_bytes, size_t offset = 0);
  // The oldest queued chunk, or nullptr when the queue is empty; offset (when
  // given) receives where its bytes to write begin.
  SharedChunk Pop(size_t* offset = nullptr);
  size_t QueuedBytes() const;
  // A client that joined after its run's first chunk but before the run's
  // first start point waits for that start point, receiving nothing. Read
  // and set under the stream server's list lock only.
  bool AwaitingStart() const { return awaiting_start_; }
  void SetAwaitingStart(bool awaiting) { awaiting_start_ = awaiting; }
  // Chunks the queue has room for without allocating.
  size_t Capacity() const;

 private:
  const std::shared_ptr<http::Connection> context_;
  mutable std::mutex mutex_;
  // A ring: the queue is ring_[head_], ring_[head_ + 1], ... (modulo the
  // size) for count_ chunks. It starts without storage and doubles when
  // full, so a client that keeps up holds room for a few chunks only.
  struct Entry {
    SharedChunk chunk;
    size_t offset = 0;
  };
  std::vector<Entry> ring_;  // guarded by mutex_
  size_t head_ = 0;          // guarded by mutex_
  size_t count_ = 0;         // guarded by mutex_
  size_t queued_bytes_ = 0;  // guarded by mutex_
  bool awaiting_start_ = false;
};

}  // namespace vorn
