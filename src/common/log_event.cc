#include "common/log_event.h"

#include <atomic>

#include "common/redact.h"

namespace vorn {
namespace {
std::string& Source() {
  static std::string source = "VORN_";
  return source;
}
std::atomic<EventSink> g_sink{nullptr};
}  // namespace

void SetEventSink(EventSink sink) { g_sink.store(sink); }

void SetEventSource(const std::string& display_name) { Source() = display_name; }
const std::string& EventSource() { return Source(); }

void LogEvent(const std::string& Msg, int EventType) {
  const EventSink sink = g_sink.load();
  if (sink != nullptr) sink(Source(), EventType, RedactSecrets(Msg));
}

}  // namespace vorn
