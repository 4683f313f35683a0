#ifndef VORN_MEDIA_ADAPTER_IO_H_
#define VORN_MEDIA_ADAPTER_IO_H_

#include <cstdint>
#include <string>

#include "media/av_handles.h"
#include "media/memory_access_adapter.h"

namespace vorn::media {

// The I/O context of an output written into a memory-access adapter: the
// muxer's buffer flushes become the adapter's Write calls. The output is
// not seekable, so muxers never go back over bytes already handed on.
class AdapterIo {
 public:
  // MPEG-TS buffers hold whole 188-byte packets, so every chunk an adapter
  // sees starts on a packet boundary.
  static constexpr int kTsPacketSize = 188;
  static constexpr int kTsBufferSize = kTsPacketSize * 64;
  static constexpr int kDefaultBufferSize = 32768;

  // Calls the adapter's OnOpen on the calling thread; throws
  // std::runtime_error when it refuses or throws. With marked, the muxer's
  // data markers reach the adapter as WriteMark: each marker flushes the
  // muxer's buffer, so a header, or a sync point, begins a write.
  AdapterIo(TMemoryAccessAdapter* adapter, const std::string& private_data, bool packet_aligned,
            bool marked = false);
  // Closes the adapter when Close was not called.
  ~AdapterIo();
  AdapterIo(const AdapterIo&) = delete;
  AdapterIo& operator=(const AdapterIo&) = delete;

  AVIOContext* Context() const { return io_.get(); }
  // Hands any buffered bytes on, then calls OnClose once.
  void Close();
  int64_t BytesWritten() const { return bytes_written_; }
  // The reason of the last failed write, for the task's end message.
  const std::string& LastError() const { return last_error_; }

 private:
  static int WritePacket(void* opaque, uint8_t* buf, int size);
  static int WriteMarked(void* opaque, uint8_t* buf, int size, AVIODataMarkerType type,
                         int64_t time);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  int Write(const uint8_t* buf, int size);
  int CallWrite(TMemoryAccessAdapter* adapter, const uint8_t* buf, int size);

  TMemoryAccessAdapter* adapter_;
  uint64_t adapter_id_;
  CustomIoPtr io_;
  bool open_ = false;
  // The mark of the bytes being written.
  ChunkMark mark_ = ChunkMark::kUnmarked;
  int64_t bytes_written_ = 0;
  std::string last_error_;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_ADAPTER_IO_H_
