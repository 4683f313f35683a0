#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "streaming/ts_start_scanner.h"

namespace vorn {

using SharedChunk = std::shared_ptr<const std::vector<uint8_t>>;

// The bytes of one output since its most recent start point, which a new
// live client receives first: the chunks themselves, shared with the live
// clients' queues, and where in the first of them the start point lies.
// When the bytes since the start point pass the limit, none are kept until
// the next start point. Not thread-safe: its owner holds a lock.
class LiveBurst {
 public:
  struct Slice {
    SharedChunk chunk;
    size_t offset = 0;
  };

  // 0 keeps nothing.
  void SetLimit(size_t bytes) { limit_ = bytes; }
  // The next chunk of the output's stream.
  void Add(const SharedChunk& chunk);
  // Forgets the kept bytes and starts afresh for a new stream.
  void Reset();
  // The kept bytes from the start point on, in order; empty when there is
  // no start point to give.
  std::vector<Slice> Slices() const;
  // Bytes from the start point on (0 without one).
  size_t Bytes() const;

 private:
  struct Kept {
    uint64_t at;  // stream offset of the chunk's first byte
    SharedChunk chunk;
  };
  void Clear();

  size_t limit_ = 0;
  TsStartScanner scanner_;
  std::deque<Kept> chunks_;
  // The start point given to new clients, when one is kept.
  std::optional<uint64_t> start_;
};

}  // namespace vorn
