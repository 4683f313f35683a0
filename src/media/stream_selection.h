#ifndef VORN_MEDIA_STREAM_SELECTION_H_
#define VORN_MEDIA_STREAM_SELECTION_H_

#include <vector>

#include "media/av_handles.h"
#include "media/output_option_set.h"

namespace vorn::media {

// The input streams an output takes, in output order, as the ffmpeg tool
// chooses them: the "-map" options in their order when there are any,
// otherwise the best video, the best audio and a subtitle stream the muxer
// can carry; "-vn", "-an", "-sn" and "-dn" remove their media types.
// Throws std::invalid_argument for a map that matches nothing (without a
// trailing "?") or an invalid stream specifier.
std::vector<int> SelectOutputStreams(AVFormatContext* input, const AVOutputFormat* format,
                                     const OutputOptionSet& options);

// Whether the stream matches a stream specifier ("" matches every stream).
// Throws std::invalid_argument for an invalid specifier.
bool MatchesSpecifier(AVFormatContext* context, AVStream* stream, const std::string& specifier);

}  // namespace vorn::media

#endif  // VORN_MEDIA_STREAM_SELECTION_H_
