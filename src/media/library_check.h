#ifndef VORN_MEDIA_LIBRARY_CHECK_H_
#define VORN_MEDIA_LIBRARY_CHECK_H_

#include <string>
#include <string_view>

namespace vorn::media {

// Loads the FFmpeg libraries from folder (with its trailing separator). The
// Windows build imports them through delay-load libraries: this loads the
// DLLs it was built against from folder, before any other FFmpeg call. The
// Linux build links them at build time and has nothing to load. Returns what
// is wrong, or an empty text. Installs the log filter once loaded.
std::string LoadLibrariesFrom(const std::string& folder);

// Checks that the linked FFmpeg libraries have the major versions of the
// headers this build was compiled against, and that the demuxers, muxers
// and protocols the recorder relies on are there. Returns what is wrong,
// or an empty text.
std::string CheckLinkedLibraries();

// Library messages: errors only, or none at all when silent.
void SetLibraryLogging(bool silent);

// Passes every library message line through `filter` before it reaches
// stderr (for example to hide secrets of URLs the libraries quote). Null
// gives the libraries' own output back. Set once, before libraries log; it
// reaches the libraries once LoadLibrariesFrom has loaded them.
using LibraryLogFilter = std::string (*)(std::string_view line);
void SetLibraryLogFilter(LibraryLogFilter filter);

}  // namespace vorn::media

#endif  // VORN_MEDIA_LIBRARY_CHECK_H_
