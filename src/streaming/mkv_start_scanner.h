#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

// Finds where a player can start a Matroska (or WebM) stream: the start of a
// Cluster whose first block of the video track is a key frame (without a
// video track, any Cluster that begins with a key block). FFmpeg 5.1's
// Matroska muxer marks its header but no sync points, so the element
// headers are read instead: the Tracks' entries for the video track's
// number, each Cluster's block headers up to its first video block; every
// payload is skipped unread. Bytes that are not Matroska, or an element
// this reading cannot bound (a Cluster of unknown size), turn the scanner
// off until Reset.
class MkvStartScanner {
 public:
  // Scans the next bytes of the stream. Returns the stream offset (counted
  // from the first byte fed since Reset) of the last start point decided
  // within these bytes, if any.
  std::optional<uint64_t> Feed(const uint8_t* data, size_t size);
  void Reset();
  bool Active() const { return active_; }
  uint64_t Position() const { return position_; }
  // Whether a Cluster's start point has been decided (found or not).
  bool VideoSeen() const { return decided_; }
  // The Cluster being read whose first video block has not come yet: the
  // start point if that block is a key frame.
  std::optional<uint64_t> PendingStart() const;
  // Where the element whose header is being read begins (Position when none).
  uint64_t PartialStart() const { return position_ - header_size_; }

 private:
  struct Open {
    uint32_t id;
    uint64_t end;  // UINT64_MAX: unknown size
  };
  // Reads one byte of an element header or of a value being gathered.
  void Byte(uint8_t b);
  // An element whose header begins at stream offset at has been read.
  void Element(uint32_t id, uint64_t at, uint64_t size, bool unknown_size);
  // Ends the elements whose last byte has been read.
  void CloseEnded();
  uint32_t Parent() const { return open_.empty() ? 0 : open_.back().id; }
  void Stop();

  bool active_ = true;
  uint64_t position_ = 0;
  // The element header being read (ID and size).
  std::array<uint8_t, 12> header_{};
  size_t header_size_ = 0;
  // Bytes of the current payload still to pass over unread.
  uint64_t skip_ = 0;
  // A value being gathered: a track number or type, or a block's head.
  uint32_t value_of_ = 0;
  uint64_t value_size_ = 0;  // the element's payload size
  std::array<uint8_t, 12> value_{};
  size_t value_got_ = 0;
  size_t value_want_ = 0;
  std::vector<Open> open_;
  // The TrackEntry being read, and the video track once known (0: none).
  uint64_t entry_number_ = 0;
  uint64_t entry_type_ = 0;
  uint64_t video_track_ = 0;
  // The Cluster being read and whether its start point is decided.
  uint64_t cluster_at_ = 0;
  bool cluster_pending_ = false;
  bool decided_ = false;
  std::optional<uint64_t> found_;
};

}  // namespace vorn
