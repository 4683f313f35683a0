#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorn {

// Finds where a player can start an MPEG-TS stream: the PAT packet just
// before the packet that starts a video key frame (a PES start on the video
// PID whose adaptation field sets the random-access indicator). Reads packet
// headers only; a packet split across chunks is gathered in a 188-byte
// buffer. Bytes that do not keep the 0x47 sync at every 188th byte from the
// start (another format) turn the scanner off until Reset.
class TsStartScanner {
 public:
  static constexpr size_t kPacketSize = 188;

  // Scans the next bytes of the stream. Returns the stream offset (counted
  // from the first byte fed since Reset) of the last start point whose key
  // packet ends within these bytes, if any.
  std::optional<uint64_t> Feed(const uint8_t* data, size_t size);
  void Reset();
  // False once the bytes are seen not to be MPEG-TS.
  bool Active() const { return active_; }
  // Bytes fed since Reset.
  uint64_t Position() const { return position_; }
  // Whether a video PES start has been seen since Reset.
  bool VideoSeen() const { return video_pid_ != 0x1FFF; }
  // The last PAT seen since the last video PES start: the start point if a
  // key frame's packet comes next.
  std::optional<uint64_t> PendingStart() const { return pat_at_; }
  // The stream offset of the packet whose first bytes came in but not all of
  // it (Position when none).
  uint64_t PartialStart() const { return position_ - partial_size_; }

 private:
  // Looks at one whole packet that starts at stream offset at.
  void Packet(const uint8_t* p, uint64_t at);

  bool active_ = true;
  uint64_t position_ = 0;
  std::array<uint8_t, kPacketSize> partial_{};
  size_t partial_size_ = 0;
  // The PID whose PES carries video, once seen (0x1FFF: not yet).
  uint16_t video_pid_ = 0x1FFF;
  // The last PAT packet since the last video PES start, if any.
  std::optional<uint64_t> pat_at_;
  std::optional<uint64_t> found_;
};

// How far FindKeyframeStart looks, and in what pieces it reads.
struct KeyframeSearch {
  // Start points are looked for this far before and after the position.
  int64_t bound = 16 << 20;
  // Bytes read at a time.
  int64_t window = 1 << 20;
  // This many bytes read without a video PES start mean the stream has no
  // video (a key frame of a 40 Mbit/s stream fits in it several times).
  int64_t no_video = 4 << 20;
};

// The start point (as TsStartScanner finds them) of a recorded MPEG-TS file
// of size bytes for its byte position pos: the last one at or before pos,
// else the first after it; nothing when the file is not MPEG-TS around pos,
// has no video, or has no start point within the bound either way. The
// packets are taken where the sync bytes around pos put them, so pos need
// not lie on a packet boundary. Reads the file with pread; throws
// std::runtime_error when a read fails.
std::optional<int64_t> FindKeyframeStart(int fd, int64_t size, int64_t pos,
                                         const KeyframeSearch& search = {});

}  // namespace vorn
