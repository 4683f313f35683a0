#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/chunk_mark.h"
#include "streaming/mkv_start_scanner.h"
#include "streaming/ts_start_scanner.h"

namespace vorn {

using SharedChunk = std::shared_ptr<const std::vector<uint8_t>>;

// The bytes of one output since its most recent start point, which a new
// live client receives first: the chunks themselves, shared with the live
// clients' queues, and where in the first of them the start point lies.
// Where the start points come from depends on the stream's first chunk:
// - unmarked (MPEG-TS): TsStartScanner reads the packet headers;
// - marked by the muxer (FLV, MP4): the chunks marked kStartPoint begin at
//   one, and the chunks marked kHeader are the header, kept for the run and
//   given first;
// - marked, and Matroska (its muxer marks the header only):
//   MkvStartScanner reads the element headers.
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
  // The next chunk of the output's stream and the muxer's mark of its first
  // byte. Returns true when the chunk brought a new start point: Slices now
  // begin there and end with this chunk.
  bool Add(const SharedChunk& chunk, ChunkMark mark = ChunkMark::kUnmarked);
  // Forgets the kept bytes and starts afresh for a new stream.
  void Reset();
  // Some bytes of the stream were lost (never added): forgets the kept bytes
  // but not the header, and finds start points again where it can (MPEG-TS
  // chunks begin on a packet; a Matroska stream cannot be read on).
  void Gap();
  // The header (for a stream that has one) and the kept bytes from the start
  // point on, in order; empty when there is no start point to give.
  std::vector<Slice> Slices() const;
  // The bytes of Slices (0 without a start point).
  size_t Bytes() const;
  // The stream has begun and its first start point has not come yet, but
  // may still: no video frame has been seen that is not one, and the stream
  // is within the limit. A client joining now can wait for that start point.
  bool AwaitingFirstStart() const { return awaiting_first_; }
  // Bytes added since Reset.
  uint64_t StreamBytes() const { return position_; }

 private:
  enum class Source { kTsScan, kMarks, kMkvScan };
  struct Kept {
    uint64_t at;  // stream offset of the chunk's first byte
    SharedChunk chunk;
  };
  void Clear();
  bool AddMarked(const SharedChunk& chunk, ChunkMark mark, uint64_t at);
  // Keeps the chunk after a scanner has read it; found is what it found.
  // video_seen: the scanner has seen where the first video frame starts.
  bool AddScanned(const SharedChunk& chunk, uint64_t at, std::optional<uint64_t> found, bool active,
                  bool video_seen, std::optional<uint64_t> pending, uint64_t partial);

  size_t limit_ = 0;
  Source source_ = Source::kTsScan;
  // Bytes added since Reset.
  uint64_t position_ = 0;
  bool awaiting_first_ = false;
  // The stream offset of the scanner's first byte (moved by a gap), and
  // whether a gap has made the scanning impossible.
  uint64_t scan_origin_ = 0;
  bool scan_lost_ = false;
  TsStartScanner ts_;
  MkvStartScanner mkv_;
  std::vector<SharedChunk> header_;
  size_t header_bytes_ = 0;
  std::deque<Kept> chunks_;
  // The start point given to new clients, when one is kept.
  std::optional<uint64_t> start_;
};

}  // namespace vorn
