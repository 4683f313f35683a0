/*
 * Turns off trapping for every floating-point exception on the calling thread through glibc's
 * fedisableexcept.
 */
#include "platform/float_environment.h"

#include <cfenv>

namespace vorn::platform {

void MaskFloatingPointExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

}  // namespace vorn::platform
