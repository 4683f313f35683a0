#pragma once

namespace vorn::platform {

// Masks every floating-point exception on the calling thread, as FFmpeg's
// code expects.
void MaskFloatingPointExceptions();

}  // namespace vorn::platform
