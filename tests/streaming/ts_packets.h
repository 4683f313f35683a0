#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

// MPEG-TS packets built by hand, one letter each:
//   P  PAT (PID 0, unit start)
//   M  PMT (PID 0x1000, unit start)
//   K  video key frame start: PID 0x100, unit start, random-access
//      indicator, PES stream_id 0xE0
//   V  video frame start without the indicator
//   A  audio frame start with the indicator (PID 0x101, stream_id 0xC0)
//   C  video continuation (no unit start)
// Payload bytes carry the packet's index, so that slices show where they
// come from.
inline std::vector<uint8_t> TsPackets(const std::string& letters) {
  std::vector<uint8_t> out;
  for (size_t n = 0; n < letters.size(); ++n) {
    std::vector<uint8_t> p(188, static_cast<uint8_t>(n));
    const char c = letters[n];
    const bool start = c != 'C';
    const int pid = c == 'P' ? 0 : c == 'M' ? 0x1000 : c == 'A' ? 0x101 : 0x100;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    size_t payload = 4;
    if (c == 'K' || c == 'A') {
      p[3] = 0x30;  // adaptation field and payload
      p[4] = 7;     // adaptation field length
      p[5] = 0x40;  // random-access indicator
      payload = 5 + 7;
    } else {
      p[3] = 0x10;  // payload only
    }
    if (c == 'K' || c == 'V' || c == 'A') {
      p[payload] = 0;
      p[payload + 1] = 0;
      p[payload + 2] = 1;
      p[payload + 3] = c == 'A' ? 0xC0 : 0xE0;
    } else if (c == 'P' || c == 'M') {
      p[payload] = 0;  // pointer field
      p[payload + 1] = c == 'P' ? 0x00 : 0x02;
    }
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace vorn::testing
