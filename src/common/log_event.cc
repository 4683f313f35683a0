#include "common/log_event.h"

#include "common/redact.h"
#include "platform/event_log.h"

namespace vorn {
namespace {
std::string& Source() {
  static std::string source = "VORN_";
  return source;
}
}  // namespace

void SetEventSource(const std::string& display_name) { Source() = display_name; }
const std::string& EventSource() { return Source(); }

void LogEvent(const std::string& Msg, int EventType) {
  platform::WriteEvent(Source(), EventType, RedactSecrets(Msg));
}

}  // namespace vorn
