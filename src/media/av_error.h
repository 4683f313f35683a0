#ifndef VORN_MEDIA_AV_ERROR_H_
#define VORN_MEDIA_AV_ERROR_H_

#include <string>

namespace vorn::media {

// The text libav gives for an error code ("Connection timed out", ...).
// av_err2str cannot be used from C++ (it takes the address of a compound
// literal), so every message goes through this one function.
std::string AvErrorText(int error);

}  // namespace vorn::media

#endif  // VORN_MEDIA_AV_ERROR_H_
