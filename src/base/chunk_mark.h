#pragma once

#include <cstdint>

namespace vorn {

// What a muxer says of the first byte of a chunk it hands on (Matroska, FLV
// and MP4 muxers mark their bytes; the MPEG-TS muxer marks none).
enum class ChunkMark : uint8_t {
  kUnmarked,    // the muxer marks nothing: where players can start is unknown
  kHeader,      // part of the header written once at the stream's start
  kStartPoint,  // a player given the header can start here (a key frame)
  kData,        // any other bytes of a marking muxer
};

}  // namespace vorn
