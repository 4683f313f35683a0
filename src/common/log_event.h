#pragma once

#include <string>
#include <string_view>

namespace vorn {

inline constexpr int kEventInformation = 0;
inline constexpr int kEventError = 1;

// The event source of the service's own entries: the display name. Set once
// at creation, before other threads start.
void SetEventSource(const std::string& display_name);
const std::string& EventSource();

// Where entries go: the source, the type and the text of one entry. The
// program installs the system's event log (platform::WriteEvent) at start;
// until a sink is set, entries are dropped. Set before other threads log.
using EventSink = void (*)(std::string_view source, int type, std::string_view text);
void SetEventSink(EventSink sink);

// One event-log entry of type 0 (information) or 1 (error), with the display
// name as source; secrets of URLs in the text are hidden (RedactSecrets).
// Callable from any thread; failures are ignored.
void LogEvent(const std::string& Msg, int EventType);

}  // namespace vorn
