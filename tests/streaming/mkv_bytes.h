#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::testing {

using Bytes = std::vector<uint8_t>;

// One EBML element: its ID's bytes, an 8-byte size, the payload.
inline Bytes Element(std::initializer_list<uint8_t> id, const Bytes& payload) {
  Bytes out(id);
  out.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(payload.size() >> shift));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A Matroska stream's header as FFmpeg writes it when it cannot seek: the
// EBML header, a Segment of unknown size, and Tracks with an audio track 1
// and (with video) a video track 2.
inline Bytes MkvHeader(bool video = true) {
  const Bytes audio = Element({0xAE}, Cat({Element({0xD7}, {1}), Element({0x83}, {2})}));
  const Bytes tracks =
      video ? Cat({audio, Element({0xAE}, Cat({Element({0xD7}, {2}), Element({0x83}, {1})}))})
            : audio;
  return Cat({Element({0x1A, 0x45, 0xDF, 0xA3}, Bytes(20, 0x42)),
              Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
              Element({0x15, 0x49, 0xA9, 0x66}, Bytes(30, 0)),
              Element({0x16, 0x54, 0xAE, 0x6B}, tracks)});
}

// A Cluster whose blocks are given by letters: a audio (track 1, key),
// K video key frame, v video frame that is not a key (track 2). Blocks
// carry 40 payload bytes.
inline Bytes MkvCluster(const std::string& blocks) {
  Bytes payload = Element({0xE7}, {0});
  for (char c : blocks) {
    Bytes block = {static_cast<uint8_t>(c == 'a' ? 0x81 : 0x82), 0, 0,
                   static_cast<uint8_t>(c == 'v' ? 0x00 : 0x80)};
    block.resize(44, 0xA3);  // payload bytes that look like element IDs
    payload = Cat({payload, Element({0xA3}, block)});
  }
  return Element({0x1F, 0x43, 0xB6, 0x75}, payload);
}

}  // namespace vorn::testing
