#pragma once

#include <cstdint>

#include "base/chunk_mark.h"

namespace vorn {

// What an output adapter needs of the output's stream server: somewhere to
// hand each chunk for the live clients, the end-of-run call, and the home of
// the recording file's hour or minute. The stream server implements it; the
// recording side never sees the network.
class LiveSink {
 public:
  virtual ~LiveSink() = default;
  // Called on the encoder's worker thread for every chunk; must never wait on
  // a network client. Mark is what the muxer said of the chunk's first byte.
  virtual void SendStream2HttpClients(const uint8_t* Buffer, int32_t Count, ChunkMark Mark) = 0;
  // Called when output 1's run ends; live clients stay connected.
  virtual void RemoveAllClients() = 0;
  // The hour (split mode "H") or minute of the output's current recording
  // file; read and written only by the output's adapter handlers.
  int32_t HM = 0;
};

}  // namespace vorn
