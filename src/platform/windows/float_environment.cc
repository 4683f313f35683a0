/*
 * Masks every floating-point exception on the calling thread, so none traps.
 */
#include "platform/float_environment.h"

#include <float.h>

namespace vorn::platform {

void MaskFloatingPointExceptions() { _controlfp(_MCW_EM, _MCW_EM); }

}  // namespace vorn::platform
