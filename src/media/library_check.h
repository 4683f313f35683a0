#ifndef VORN_MEDIA_LIBRARY_CHECK_H_
#define VORN_MEDIA_LIBRARY_CHECK_H_

#include <string>

namespace vorn::media {

// Checks that the linked FFmpeg libraries have the major versions of the
// headers this build was compiled against, and that the demuxers, muxers
// and protocols the recorder relies on are there. Returns what is wrong,
// or an empty text.
std::string CheckLinkedLibraries();

// Library messages: errors only, or none at all when silent.
void SetLibraryLogging(bool silent);

}  // namespace vorn::media

#endif  // VORN_MEDIA_LIBRARY_CHECK_H_
