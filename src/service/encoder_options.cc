#include "service/encoder_options.h"

#include <fmt/format.h>

#include <cmath>

#include "common/helpers.h"

namespace vorn {

std::string BuildStreamOutputOptions(const std::string& Codec, int VideoId, int AudioId,
                                     const std::string& TVName) {
  std::string s = Codec;
  s += " -flush_packets 0 -reset_timestamps 1  ";
  s += "-metadata service_provider=\"VORNCo\" ";
  // Without a video or an audio stream there is no id to give; the option of
  // the missing stream is left out rather than inventing one.
  if (VideoId >= 0) s += "-streamid 0:" + std::to_string(VideoId);
  if (AudioId >= 0) s += " -streamid 1:" + std::to_string(AudioId);
  s += " -metadata service_name=\"";
  s += TVName;
  s += "\"";
  return s;
}

std::string BuildInputOptions(const std::string& FInput) {
  return IsValidURL(FInput) ? std::string() : std::string("-re");
}

std::string ExpandHlsPath(const std::string& Record_, const std::string& MySec,
                          const std::string& CodecID) {
  std::string s = ReplaceFirstIgnoreCase(Record_, "#TVName", MySec);
  return ReplaceFirstIgnoreCase(s, "#CodecID", CodecID);
}

std::string FormatBitRate(float BitRateKbps) {
  double r = static_cast<double>(BitRateKbps) / 1024.0;
  // Round to five significant digits first, then show two decimals.
  if (r != 0.0 && std::isfinite(r)) {
    const int digits = 5 - 1 - static_cast<int>(std::floor(std::log10(std::fabs(r))));
    const double scale = std::pow(10.0, digits);
    r = std::round(r * scale) / scale;
  }
  return fmt::format("{:.2f}mbps", r);
}

}  // namespace vorn
