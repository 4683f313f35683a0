#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recording/recording_file.h"

namespace vorn {
namespace media {
class TMemoryAccessAdapter;
}  // namespace media

// One output of the channel, as read from its section of the channel file.
struct TOutPut {
  // The adapter the encoder writes this output through (outputs 1 to 3 only).
  media::TMemoryAccessAdapter* MAA = nullptr;
  // 0 UDP, 1 memory adapter (live HTTP stream and recording), 3 HLS.
  int32_t Protocol = 0;
  // The output's number, "1" to "5".
  std::string CodecID;
  // ".mpg", ".ts", ".mp4", or empty.
  std::string Ext;
  // Encoder options in FFmpeg command-line form; empty = output unused.
  std::string Codec;
  std::string Stream;
  // The recording template (the HLS playlist template for protocol 3).
  std::string Record_;
  // The recording file being written, or none.
  std::unique_ptr<RecordingFile> FS;
  // Hour or minute at which FS was started, for an output that has no stream
  // server to keep it (a recorded UDP output); otherwise the stream server's
  // HM is used.
  int32_t HM = 0;
};

}  // namespace vorn
