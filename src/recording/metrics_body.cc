#include "recording/metrics_body.h"

namespace vorn {
namespace {

void Line(std::string& body, const char* text) {
  body += text;
  body += '\n';
}

void Value(std::string& body, const char* name, int64_t value) {
  body += name;
  body += ' ';
  body += std::to_string(value);
  body += '\n';
}

}  // namespace

std::string BuildMetricsBody(const MetricsValues& values) {
  std::string body;
  Line(body, "# TYPE running gauge");
  Line(body, "# UNIT running gauge");
  Line(body, "# HELP running 1 if yes. ");
  Value(body, "running", values.running ? 1 : 0);
  Line(body, "# TYPE input_in_byte counter");
  Line(body, "# UNIT input_in_byte byte");
  Line(body, "# HELP input_in_byte total input in byte. ");
  Value(body, "input_in_byte", values.Inp_Counter);
  if (values.has_record_file) {
    Line(body, "# TYPE record_in_byte counter");
    Line(body, "# UNIT record_in_byte byte");
    Line(body, "# HELP record_in_byte total recorded in byte. ");
    Value(body, "record_in_byte", values.Rec_Counter);
  }
  if (values.has_stream_server) {
    Line(body, "# TYPE stream_active_connections gauge");
    Line(body, "# HELP stream_active_connections total connected user. ");
    Value(body, "stream_active_connections", values.ClientsCounter);
  }
  return body;
}

}  // namespace vorn
