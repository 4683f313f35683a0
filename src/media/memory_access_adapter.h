#ifndef VORN_MEDIA_MEMORY_ACCESS_ADAPTER_H_
#define VORN_MEDIA_MEMORY_ACCESS_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/chunk_mark.h"

namespace vorn::media {

// Turns an encoder output's operations (open, write, read, seek, close)
// into calls of handlers owned by the application. The encoder addresses
// an adapter as "memory:<Id()>:<private text>".
class TMemoryAccessAdapter {
 public:
  using TOpenHandler = std::function<bool(TMemoryAccessAdapter* Sender, void* url_context,
                                          const std::string& private_data, int32_t flags)>;
  using TWriteHandler =
      std::function<int32_t(TMemoryAccessAdapter* Sender, const uint8_t* buf, int32_t count)>;
  using TReadHandler =
      std::function<int32_t(TMemoryAccessAdapter* Sender, uint8_t* buf, int32_t count)>;
  using TSeekHandler =
      std::function<int64_t(TMemoryAccessAdapter* Sender, int64_t offset, int32_t origin)>;
  using TCloseHandler = std::function<void(TMemoryAccessAdapter* Sender)>;

  // Seek origins handed to OnSeek.
  static constexpr int32_t kFromBeginning = 0;
  static constexpr int32_t kFromCurrent = 1;
  static constexpr int32_t kFromEnd = 2;

  TMemoryAccessAdapter();
  ~TMemoryAccessAdapter();
  TMemoryAccessAdapter(const TMemoryAccessAdapter&) = delete;
  TMemoryAccessAdapter& operator=(const TMemoryAccessAdapter&) = delete;

  // The stream object handed to TFFEncoder::SetOutput.
  TMemoryAccessAdapter* Stream() { return this; }
  // The identity in the memory URL, unique for the life of the process.
  uint64_t Id() const { return id_; }

  // Finds a live adapter by its identity; null when there is none.
  static TMemoryAccessAdapter* FindById(uint64_t id);
  // Runs the call with the adapter if it is still alive and returns true.
  // An adapter's destruction waits for a call in progress, so an encoder
  // still running while the application tears its adapters down never
  // calls into a destroyed one.
  static bool WithAdapter(uint64_t id, const std::function<void(TMemoryAccessAdapter*)>& call);

  TOpenHandler OnOpen;
  TWriteHandler OnWrite;
  TReadHandler OnRead;
  TSeekHandler OnSeek;
  TCloseHandler OnClose;
  // What the muxer said of the first byte of the write in progress
  // (kUnmarked for a muxer that marks nothing); valid during OnWrite.
  ChunkMark WriteMark() const { return write_mark_; }
  void SetWriteMark(ChunkMark mark) { write_mark_ = mark; }

  // Kept for the application's sake: this build always runs the handlers on
  // the thread doing the output operation, which is what false asks for.
  bool TriggerEventInMainThread = true;

 private:
  uint64_t id_;
  ChunkMark write_mark_ = ChunkMark::kUnmarked;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_MEMORY_ACCESS_ADAPTER_H_
