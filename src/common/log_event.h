#pragma once

#include <string>

namespace vorn {

inline constexpr int kEventInformation = 0;
inline constexpr int kEventError = 1;

// The event source of the service's own entries: the display name. Set once
// at creation, before other threads start.
void SetEventSource(const std::string& display_name);
const std::string& EventSource();

// One event-log entry of type 0 (information) or 1 (error), with the display
// name as source; secrets of URLs in the text are hidden (RedactSecrets).
// Callable from any thread; failures are ignored.
void LogEvent(const std::string& Msg, int EventType);

}  // namespace vorn
