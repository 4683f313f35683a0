#pragma once

#include <string>

namespace vorn {

// The folder the FFmpeg libraries are taken from, ending in "Win64/": the
// first existing candidate of LibAV/ beside the executable, $LibAV,
// $WINDIR/System32/LIBAV/, LibAV/ in the parent folder; else LibAV/ beside
// the executable.
std::string GetLibAVPath();

}  // namespace vorn
