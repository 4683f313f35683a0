#include "media/adapter_io.h"

#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
}

namespace vorn::media {

AdapterIo::AdapterIo(TMemoryAccessAdapter* adapter, const std::string& private_data,
                     bool packet_aligned, bool marked)
    : adapter_(adapter), adapter_id_(adapter->Id()) {
  const int size = packet_aligned ? kTsBufferSize : kDefaultBufferSize;
  auto* buffer = static_cast<unsigned char*>(av_malloc(size));
  if (buffer == nullptr) throw std::bad_alloc();
  io_.reset(avio_alloc_context(buffer, size, 1, this, nullptr, &WritePacket, &Seek));
  if (!io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  io_->seekable = 0;
  if (marked) {
    io_->write_data_type = &WriteMarked;
    // Boundary points (any packet start) would only cut the writes smaller.
    io_->ignore_boundary_point = 1;
  }
  bool opened = false;
  try {
    opened =
        !adapter_->OnOpen || adapter_->OnOpen(adapter_, io_.get(), private_data, AVIO_FLAG_WRITE);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Memory output open failed: ") + e.what());
  }
  if (!opened) throw std::runtime_error("Memory output open refused");
  open_ = true;
}

AdapterIo::~AdapterIo() {
  try {
    Close();
  } catch (...) {
    // A close handler that throws while the output is torn down has
    // nobody left to tell.
  }
}

void AdapterIo::Close() {
  if (!open_) return;
  open_ = false;
  avio_flush(io_.get());
  // An output may be released after the application has destroyed its
  // adapter; there is nobody left to tell then.
  TMemoryAccessAdapter::WithAdapter(adapter_id_, [](TMemoryAccessAdapter* adapter) {
    if (adapter->OnClose) adapter->OnClose(adapter);
  });
}

int AdapterIo::WritePacket(void* opaque, uint8_t* buf, int size) {
  return static_cast<AdapterIo*>(opaque)->Write(buf, size);
}

int AdapterIo::WriteMarked(void* opaque, uint8_t* buf, int size, AVIODataMarkerType type,
                           int64_t /*time*/) {
  auto* self = static_cast<AdapterIo*>(opaque);
  // FFmpeg keeps the header's type for every write until the next marker,
  // and gives a sync point's type to the write that begins with it only.
  self->mark_ = type == AVIO_DATA_MARKER_HEADER       ? ChunkMark::kHeader
                : type == AVIO_DATA_MARKER_SYNC_POINT ? ChunkMark::kStartPoint
                                                      : ChunkMark::kData;
  const int result = self->Write(buf, size);
  self->mark_ = ChunkMark::kUnmarked;
  return result;
}

int AdapterIo::Write(const uint8_t* buf, int size) {
  int result = AVERROR(EIO);
  const bool alive = TMemoryAccessAdapter::WithAdapter(
      adapter_id_, [&](TMemoryAccessAdapter* adapter) { result = CallWrite(adapter, buf, size); });
  if (!alive) last_error_ = "the memory output is gone";
  return result;
}

int AdapterIo::CallWrite(TMemoryAccessAdapter* adapter, const uint8_t* buf, int size) {
  if (!adapter->OnWrite) {
    bytes_written_ += size;
    return size;
  }
  adapter->SetWriteMark(mark_);
  try {
    const int32_t taken = adapter->OnWrite(adapter, buf, size);
    if (taken < 0) {
      last_error_ = "the memory output refused a write";
      return AVERROR(EIO);
    }
    // A short count is passed back as it is: the muxer's buffer starts
    // afresh after every flush, so the next chunk still begins where the
    // muxer's data begins.
    bytes_written_ += taken;
    return taken;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return AVERROR(EIO);
  } catch (...) {
    // Nothing may unwind through libav's C frames.
    last_error_ = "the memory output's write handler failed";
    return AVERROR(EIO);
  }
}

int64_t AdapterIo::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AdapterIo*>(opaque);
  // A size query is not a seek; the adapter's stream has no size to give.
  if ((whence & AVSEEK_SIZE) || !self->adapter_->OnSeek) {
    return AVERROR(ENOSYS);
  }
  try {
    return self->adapter_->OnSeek(self->adapter_, offset, whence & ~AVSEEK_FORCE);
  } catch (...) {
    return AVERROR(EIO);
  }
}

}  // namespace vorn::media
