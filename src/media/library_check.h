#ifndef VORN_MEDIA_LIBRARY_CHECK_H_
#define VORN_MEDIA_LIBRARY_CHECK_H_

#include <string>
#include <string_view>

namespace vorn::media {

// Checks that the linked FFmpeg libraries have the major versions of the
// headers this build was compiled against, and that the demuxers, muxers
// and protocols the recorder relies on are there. Returns what is wrong,
// or an empty text.
std::string CheckLinkedLibraries();

// Library messages: errors only, or none at all when silent.
void SetLibraryLogging(bool silent);

// Passes every library message line through `filter` before it reaches
// stderr (for example to hide secrets of URLs the libraries quote). Null
// gives the libraries' own output back. Set once, before libraries log.
using LibraryLogFilter = std::string (*)(std::string_view line);
void SetLibraryLogFilter(LibraryLogFilter filter);

}  // namespace vorn::media

#endif  // VORN_MEDIA_LIBRARY_CHECK_H_
