#include "streaming/ts_start_scanner.h"

#include <algorithm>
#include <cstring>

namespace vorn {

void TsStartScanner::Reset() { *this = TsStartScanner(); }

std::optional<uint64_t> TsStartScanner::Feed(const uint8_t* data, size_t size) {
  found_.reset();
  if (!active_) {
    position_ += size;
    return std::nullopt;
  }
  size_t i = 0;
  if (partial_size_ > 0) {
    const size_t take = std::min(size, kPacketSize - partial_size_);
    std::memcpy(partial_.data() + partial_size_, data, take);
    partial_size_ += take;
    i = take;
    if (partial_size_ == kPacketSize) {
      partial_size_ = 0;
      Packet(partial_.data(), position_ + i - kPacketSize);
    }
  }
  for (; active_ && i + kPacketSize <= size; i += kPacketSize) Packet(data + i, position_ + i);
  if (active_ && i < size) {
    partial_size_ = size - i;
    std::memcpy(partial_.data(), data + i, partial_size_);
  }
  position_ += size;
  return found_;
}

void TsStartScanner::Packet(const uint8_t* p, uint64_t at) {
  if (p[0] != 0x47) {
    active_ = false;
    pat_at_.reset();
    found_.reset();
    return;
  }
  const bool unit_start = (p[1] & 0x40) != 0;
  if (!unit_start) return;
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == 0) {
    pat_at_ = at;
    return;
  }
  const int control = (p[3] >> 4) & 0x3;
  if ((control & 0x1) == 0) return;  // no payload
  size_t payload = 4;
  bool random_access = false;
  if (control & 0x2) {
    const size_t length = p[4];
    if (length > 0) random_access = (p[5] & 0x40) != 0;
    payload = 5 + length;
  }
  if (payload + 4 > kPacketSize) return;
  const uint8_t* pes = p + payload;
  const bool is_pes = pes[0] == 0 && pes[1] == 0 && pes[2] == 1;
  if (!is_pes) return;
  if (video_pid_ == 0x1FFF && pes[3] >= 0xE0 && pes[3] <= 0xEF) video_pid_ = pid;
  if (pid != video_pid_) return;
  if (random_access && pat_at_) found_ = *pat_at_;
  // A PAT before an earlier frame is not one written for the next key frame.
  pat_at_.reset();
}

}  // namespace vorn
