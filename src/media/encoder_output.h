#ifndef VORN_MEDIA_ENCODER_OUTPUT_H_
#define VORN_MEDIA_ENCODER_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/adapter_io.h"
#include "media/av_handles.h"
#include "media/memory_access_adapter.h"
#include "media/output_option_set.h"
#include "media/read_deadline.h"
#include "media/stream_encoder.h"

namespace vorn::media {

// Where an output goes: a URL or path, or a memory-access adapter.
struct OutputTarget {
  std::string url;
  TMemoryAccessAdapter* adapter = nullptr;
  std::string private_data;
};

// One output of a task: its muxer, its streams and its I/O. Each output
// stream either copies the packets of one input stream or encodes its
// decoded frames (the task decodes each input stream once for all).
class EncoderOutput {
 public:
  // Builds the muxer and opens the I/O (an adapter's OnOpen runs now).
  // Throws std::runtime_error or std::invalid_argument with the reason.
  EncoderOutput(const OutputTarget& target, OutputOptionSet options, AVFormatContext* input,
                ReadDeadline& deadline);
  ~EncoderOutput();
  EncoderOutput(const EncoderOutput&) = delete;
  EncoderOutput& operator=(const EncoderOutput&) = delete;

  const std::string& Url() const { return url_; }

  // Throws std::runtime_error when the muxer cannot start.
  void WriteHeader();
  // Writes a packet of input stream pkt->stream_index (on the input's
  // timeline) to every output stream that copies it; pkt is left as it
  // was. Throws std::runtime_error when the muxer or the I/O fails.
  void Write(const AVPacket* pkt);
  // Whether some stream of this output encodes the input stream.
  bool Encodes(int input_index) const;
  // Encodes a decoded frame of the input stream into every output stream
  // that encodes it. Throws std::runtime_error on failure.
  void WriteFrame(int input_index, const AVFrame* frame);
  // Flushes, writes the trailer and closes the I/O (an adapter's OnClose
  // runs now). Returns an error text, empty when all went well.
  std::string Finish();

  int64_t BytesWritten() const;
  // Microseconds of media written so far.
  int64_t DurationUs() const;
  // Packets written of the first video stream, if any.
  int64_t VideoPackets() const { return video_packets_; }

 private:
  struct OutputStream {
    AVStream* stream = nullptr;
    const AVStream* source = nullptr;
    int input_index = -1;
    std::unique_ptr<StreamEncoder> encoder;
    AVRational source_time_base{0, 1};
    BsfContextPtr bsf;
    int64_t last_mux_dts = AV_NOPTS_VALUE;
    bool started = false;
    bool counts_frames = false;
  };

  void ChooseFormat(const OutputTarget& target);
  void AddStream(AVFormatContext* input, int input_index);
  void ConfigureStreams();
  void SetUpEncoder(OutputStream& os, const std::string& encoder);
  void SetUpFilter(OutputStream& os, const std::string& filter);
  std::string ImpliedFilter(const OutputStream& os) const;
  void ApplyMetadata(AVFormatContext* input);
  void OpenIo(const OutputTarget& target);
  void MendUnseekableMp4(const OutputTarget& target);
  void Initialize();
  void Send(OutputStream& os, AVPacket* pkt);
  void Mux(OutputStream& os, AVPacket* pkt, AVRational time_base);
  void MakeMonotonic(OutputStream& os, AVPacket* pkt) const;
  void Drain(OutputStream& os);
  [[noreturn]] void FailWrite(int error) const;

  std::string url_;
  OutputOptionSet options_;
  ReadDeadline& deadline_;
  OutputContextPtr context_;
  std::unique_ptr<AdapterIo> adapter_io_;
  OpenedIoPtr opened_io_;
  std::vector<OutputStream> streams_;
  std::vector<std::vector<size_t>> by_input_;  // input index -> streams_
  PacketPtr scratch_;
  PacketPtr filtered_;
  bool header_written_ = false;
  bool finished_ = false;
  int64_t first_dts_us_ = AV_NOPTS_VALUE;
  int64_t end_us_ = AV_NOPTS_VALUE;
  int64_t video_packets_ = 0;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_ENCODER_OUTPUT_H_
