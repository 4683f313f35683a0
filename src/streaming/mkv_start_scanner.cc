/*
 * Reads the stream one byte at a time: Byte collects an element header, Element chooses whether to
 * enter the element, gather a small value from it or skip its payload, and CloseEnded pops entered
 * elements once position_ reaches their end. TrackEntry values name the video track, and the head
 * of a Cluster's first relevant SimpleBlock decides whether that Cluster is a start point. Any
 * malformed byte calls Stop, after which Feed only advances position_.
 */
#include "streaming/mkv_start_scanner.h"

#include <algorithm>
#include <limits>

namespace vorn {

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint64_t kVideoTrackType = 1;
// Stored as an open element's end so that position_ never reaches it and CloseEnded never closes
// that element.
constexpr uint64_t kUnknownEnd = std::numeric_limits<uint64_t>::max();

// The length of an EBML variable-size integer from its first byte (1 to 8),
// or 0 when the byte starts none.
size_t VintLength(uint8_t first) {
  for (size_t n = 1; n <= 8; ++n) {
    // The count of leading zero bits plus one: 0x81 gives 1, 0x40 gives 2, 0x1A gives 4; a zero
    // byte gives 0.
    if (first & (0x80 >> (n - 1))) return n;
  }
  return 0;
}

uint64_t BigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void MkvStartScanner::Reset() { *this = MkvStartScanner(); }

void MkvStartScanner::Stop() {
  active_ = false;
  cluster_pending_ = false;
  found_.reset();
}

std::optional<uint64_t> MkvStartScanner::PendingStart() const {
  if (cluster_pending_) return cluster_at_;
  return std::nullopt;
}

std::optional<uint64_t> MkvStartScanner::Feed(const uint8_t* data, size_t size) {
  found_.reset();
  const uint64_t end = position_ + size;
  size_t i = 0;
  while (active_ && i < size) {
    if (skip_ > 0) {
      // Payloads are passed over in bulk, as much as this call holds; the rest carries into the
      // next Feed.
      const uint64_t take = std::min<uint64_t>(skip_, size - i);
      skip_ -= take;
      i += static_cast<size_t>(take);
      position_ += take;
      if (skip_ == 0) CloseEnded();
      continue;
    }
    ++position_;
    Byte(data[i++]);
  }
  position_ = end;
  return found_;
}

void MkvStartScanner::Byte(uint8_t b) {
  if (value_want_ > 0) {
    value_[value_got_++] = b;
    if (value_of_ == kSimpleBlock && value_got_ == 1) {
      // The track number, then a 16-bit time code and the flags.
      const size_t track_size = VintLength(b);
      // Once the track number's vint length is known, gather that many bytes plus the 16-bit time
      // code and the flags byte: a 1-byte track number gives 4.
      value_want_ = track_size + 3;
      if (track_size == 0 || value_want_ > value_size_) return Stop();
    }
    if (value_got_ < value_want_) return;
    value_want_ = 0;
    if (value_of_ == kTrackNumber) {
      entry_number_ = BigEndian(value_.data(), value_got_);
    } else if (value_of_ == kTrackType) {
      entry_type_ = BigEndian(value_.data(), value_got_);
    } else {
      const size_t track_size = VintLength(value_[0]);
      const uint64_t track =
          BigEndian(value_.data(), track_size) & ~(uint64_t{0x80} << (8 * (track_size - 1)));
      // value_[track_size + 2] is the flags byte, after the two time code bytes; its top bit marks
      // a key frame.
      const bool key = (value_[track_size + 2] & 0x80) != 0;
      // Without a video track the first block decides; with one, the first
      // block of that track.
      if (video_track_ == 0 || track == video_track_) {
        cluster_pending_ = false;
        decided_ = true;
        if (key) found_ = cluster_at_;
      }
    }
    skip_ = value_size_ - value_got_;
    if (skip_ == 0) CloseEnded();
    return;
  }
  header_[header_size_++] = b;
  const size_t id_size = VintLength(header_[0]);
  // An ID must fit the 32-bit id, so a longer one stops the scan.
  if (id_size == 0 || id_size > 4) return Stop();
  if (header_size_ <= id_size) return;
  const size_t size_size = VintLength(header_[id_size]);
  if (size_size == 0) return Stop();
  if (header_size_ < id_size + size_size) return;
  const auto id = static_cast<uint32_t>(BigEndian(header_.data(), id_size));
  const uint64_t raw = BigEndian(header_.data() + id_size, size_size);
  // A size with all its value bits set means unknown size: for a 1-byte size 0xFF, masking with
  // 0x7F gives 0x7F, equal to all_ones.
  const uint64_t all_ones = (uint64_t{1} << (7 * size_size)) - 1;
  const uint64_t size = raw & all_ones;
  header_size_ = 0;
  // position_ now follows the header's last byte, so subtracting both field lengths gives where
  // the header began.
  Element(id, position_ - id_size - size_size, size, size == all_ones);
}

void MkvStartScanner::Element(uint32_t id, uint64_t at, uint64_t size, bool unknown_size) {
  // position_ is the payload's first byte.
  const uint64_t end = unknown_size ? kUnknownEnd : position_ + size;
  const uint32_t parent = Parent();
  // Matroska begins with the EBML header.
  if (at == 0 && id != kEbml) return Stop();
  if (id == kEbml && open_.empty() && !unknown_size) {
    skip_ = size;
  } else if (id == kSegment && open_.empty()) {
    open_.push_back(Open{id, end});
  } else if (unknown_size) {
    // Only the Segment may leave its size open here.
    return Stop();
  } else if ((id == kTracks && parent == kSegment) || (id == kTrackEntry && parent == kTracks)) {
    if (id == kTrackEntry) entry_number_ = entry_type_ = 0;
    open_.push_back(Open{id, end});
  } else if (id == kCluster && parent == kSegment) {
    cluster_at_ = at;
    cluster_pending_ = true;
    open_.push_back(Open{id, end});
  } else if ((id == kTrackNumber || id == kTrackType) && parent == kTrackEntry && size >= 1 &&
             size <= 8) {
    value_of_ = id;
    value_size_ = size;
    value_got_ = 0;
    value_want_ = static_cast<size_t>(size);
  } else if (id == kSimpleBlock && parent == kCluster && cluster_pending_ && size >= 4) {
    value_of_ = id;
    value_size_ = size;
    value_got_ = 0;
    value_want_ = 1;
  } else {
    skip_ = size;
  }
  // A zero-size element ends where it begins, so it and any parents ending with it close here.
  if (skip_ == 0 && value_want_ == 0) CloseEnded();
}

void MkvStartScanner::CloseEnded() {
  while (!open_.empty() && open_.back().end <= position_) {
    const uint32_t id = open_.back().id;
    open_.pop_back();
    // Only the first video TrackEntry sets the video track.
    if (id == kTrackEntry && entry_type_ == kVideoTrackType && video_track_ == 0) {
      video_track_ = entry_number_;
    } else if (id == kCluster) {
      cluster_pending_ = false;
    }
  }
}

}  // namespace vorn
