#pragma once

#include <string>

namespace vorn {

// The options of a stream output: the output's Codec text and the fixed tail
// that names the provider, the stream ids and the channel. A stream whose id
// is negative (the input has no such stream) gets no "-streamid" option.
std::string BuildStreamOutputOptions(const std::string& Codec, int VideoId, int AudioId,
                                     const std::string& TVName);

// "-re" for an input that is not a network URL (a file is read at its native
// rate); nothing for a network input.
std::string BuildInputOptions(const std::string& FInput);

// "D:/hls/#TVName/#CodecID/index.m3u8" with the first "#TVName" and the first
// "#CodecID" (letter case ignored) replaced.
std::string ExpandHlsPath(const std::string& Record_, const std::string& MySec,
                          const std::string& CodecID);

// The bit rate notification text: kbit/s / 1024 with two decimals + "mbps".
std::string FormatBitRate(float BitRateKbps);

}  // namespace vorn
