#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Reads CR LF terminated lines from a file that another thread or process
// may still be appending to. The text at the current end of the file comes
// back as a line even without its CR LF, so a line the writer has not
// finished yet comes back in two parts; a line longer than the buffer comes
// back in pieces of the buffer's size. After a false result, later calls
// return what the file has gained meanwhile. A lone CR or LF ends no line.
class TBufferedLineReader {
 public:
  // AStream is a readable file descriptor, read from its current offset and
  // not owned. AEncoding is an iconv character-set name; empty (or UTF-8)
  // passes the bytes through.
  TBufferedLineReader(int AStream, int32_t ABufferSize, std::string AEncoding = "");

  // Throws std::runtime_error when the read itself fails.
  bool ReadLine(std::string& Line);

  // Whether the last line that came back ended with CR LF (false for the
  // text at the end of the file and for a piece of a long line).
  bool LastLineEnded() const { return last_line_ended_; }
  // Bytes read from the file and not yet returned as lines.
  int64_t Buffered() const { return static_cast<int64_t>(FDataLen - FPos); }

 private:
  // Index of the CR of the first CR LF at or after FPos, or FDataLen.
  size_t FindLineEnd() const;
  // Appends what the file has beyond the buffered bytes; false when nothing
  // came (end of the file as it stands, or a full buffer).
  bool Fill();
  void Decode(const uint8_t* data, size_t size, std::string& Line) const;

  int FStream;
  std::vector<uint8_t> FBuffer;
  size_t FBufSize;
  size_t FDataLen = 0;
  size_t FPos = 0;
  std::string FEncoding;
  bool last_line_ended_ = false;
};

}  // namespace vorn
