/*
 * Implements the line reader as a window over one fixed buffer. ReadLine looks for the next CR LF
 * between FPos and FDataLen; when there is none, it moves the unread bytes to the front and lets
 * Fill append more from the descriptor. When Fill brings nothing, whatever is buffered comes back
 * as an unfinished line and the buffer is emptied. Each line passes through Decode, which converts
 * from the configured character set unless that name is empty.
 */
#include "recording/line_reader.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/helpers.h"
#include "common/text_encoding.h"
#include "platform/file_system.h"

namespace vorn {

TBufferedLineReader::TBufferedLineReader(int AStream, int32_t ABufferSize, std::string AEncoding)
    : FStream(AStream),
      FBuffer(static_cast<size_t>(ABufferSize > 1 ? ABufferSize : 2)),
      FBufSize(FBuffer.size()),
      FEncoding(std::move(AEncoding)) {
  const std::string lower = LowerAscii(FEncoding);
  // Clearing a UTF-8 name makes Decode copy the bytes without calling the converter.
  if (lower == "utf-8" || lower == "utf8") FEncoding.clear();
}

size_t TBufferedLineReader::FindLineEnd() const {
  const uint8_t* data = FBuffer.data();
  size_t from = FPos;
  // A CR needs a following byte to be tested. With FDataLen 5 and a CR at index 4, no end is found
  // yet.
  while (from + 1 < FDataLen) {
    const void* cr = std::memchr(data + from, '\r', FDataLen - 1 - from);
    if (cr == nullptr) break;
    const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(cr) - data);
    if (data[i + 1] == '\n') return i;
    from = i + 1;
  }
  return FDataLen;
}

bool TBufferedLineReader::Fill() {
  // A full buffer without CR LF gets no read, so ReadLine hands the whole buffer back as a piece
  // of a long line.
  if (FDataLen >= FBufSize) return false;
  for (;;) {
    const int64_t got = platform::ReadNext(FStream, FBuffer.data() + FDataLen, FBufSize - FDataLen);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("Read error: ") + std::strerror(errno));
    FDataLen += static_cast<size_t>(got);
    return got > 0;
  }
}

void TBufferedLineReader::Decode(const uint8_t* data, size_t size, std::string& Line) const {
  if (FEncoding.empty()) {
    Line.assign(reinterpret_cast<const char*>(data), size);
  } else {
    Line = CharsetToUtf8(std::string_view(reinterpret_cast<const char*>(data), size),
                         FEncoding.c_str());
  }
}

bool TBufferedLineReader::ReadLine(std::string& Line) {
  Line.clear();
  for (;;) {
    const size_t end = FindLineEnd();
    if (end < FDataLen) {
      Decode(FBuffer.data() + FPos, end - FPos, Line);
      // Skips the CR and the LF.
      FPos = end + 2;
      last_line_ended_ = true;
      return true;
    }
    // Keep the unread bytes at the front so the free space follows them.
    if (FPos > 0) {
      std::memmove(FBuffer.data(), FBuffer.data() + FPos, FDataLen - FPos);
      FDataLen -= FPos;
      FPos = 0;
    }
    if (!Fill()) break;
  }
  last_line_ended_ = false;
  // Only a completely empty buffer gives false. Any leftover bytes, a trailing lone CR among them,
  // come back as a line.
  if (FDataLen == 0) return false;
  Decode(FBuffer.data(), FDataLen, Line);
  FDataLen = 0;
  return true;
}

}  // namespace vorn
