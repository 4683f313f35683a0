#pragma once

#include <functional>

#include "common/date_time.h"

namespace vorn {

// The one read of the local wall clock. Everything that needs "now" calls
// this, so that tests can move time with SetClockForTesting.
DateTime Now_();

// Replaces the clock until called again with an empty function. Not for use
// while other threads read the clock.
void SetClockForTesting(std::function<DateTime()> clock);

// The local wall clock as the operating system shows it (honours TZ and
// libfaketime), without the test override.
DateTime SystemNow();

}  // namespace vorn
