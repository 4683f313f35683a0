#ifndef VORN_MEDIA_STREAM_ENCODER_H_
#define VORN_MEDIA_STREAM_ENCODER_H_

#include <functional>
#include <string>
#include <vector>

#include "media/av_handles.h"

extern "C" {
#include <libavutil/eval.h>
}

namespace vorn::media {

// What the options ask of one encoded output stream.
struct EncodeSettings {
  std::string encoder;       // -c
  std::string filters;       // -vf, -af, -filter
  std::string size;          // -s WxH
  std::string frame_rate;    // -r
  std::string pixel_format;  // -pix_fmt
  std::string sample_rate;   // -ar
  std::string channels;      // -ac
  std::string aspect;        // -aspect: the display aspect ratio
  std::string quality;       // -q, -qscale
  std::string key_frames;    // -force_key_frames: times or expr:...
  Dictionary options;        // encoder options by name: b, g, preset, crf...
};

// Turns the decoded frames of one input stream into the packets of one
// output stream: a filter graph (the user's filters, then scaling, frame
// rate and format for the encoder) and the encoder.
class StreamEncoder {
 public:
  using PacketSink = std::function<void(AVPacket*, AVRational time_base)>;

  // Builds the graph and opens the encoder from the input stream's
  // parameters, then gives the output stream the encoder's. Throws
  // std::invalid_argument or std::runtime_error with the reason.
  StreamEncoder(const AVStream* input, AVStream* output, EncodeSettings settings,
                bool global_header);

  // Encodes a decoded frame; null flushes the filters and the encoder.
  void Encode(const AVFrame* frame, const PacketSink& sink);

  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

 private:
  void BuildGraph(const AVStream* input);
  std::string VideoSource(const AVStream* input) const;
  std::string AudioSource(const AVStream* input) const;
  std::string VideoChain(const AVStream* input) const;
  std::string AudioChain(const AVStream* input) const;
  void Link(const char* source_args, const std::string& chain, bool video);
  void OpenEncoder(AVStream* output, bool global_header);
  void SetPrivateOptions();
  void ApplyToolSettings();
  void ParseKeyFrames();
  bool ForcesKeyFrame(const AVFrame* frame);
  bool KeepsTimeOrder(AVFrame* frame);
  void PullFiltered(const PacketSink& sink);
  void DrainEncoder(const PacketSink& sink);
  [[noreturn]] void Fail(const std::string& what, int error) const;

  EncodeSettings settings_;
  const AVCodec* codec_ = nullptr;
  AVMediaType type_;
  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;  // owned by graph_
  AVFilterContext* sink_ = nullptr;    // owned by graph_
  CodecContextPtr context_;
  FramePtr filtered_;
  PacketPtr packet_;
  // -force_key_frames: a list of times, or an expression.
  std::vector<double> key_times_;
  AVExpr* key_expr_ = nullptr;
  double key_vars_[5] = {};  // n, n_forced, prev_forced_n, prev_forced_t, t
  int64_t first_pts_ = AV_NOPTS_VALUE;
  size_t next_key_ = 0;
  int64_t next_pts_ = AV_NOPTS_VALUE;  // the earliest time the next frame may have
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_STREAM_ENCODER_H_
