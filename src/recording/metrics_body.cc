/*
 * Builds the text of the metrics endpoint. BuildMetricsBody writes the fixed metrics through Line
 * and Value, and only includes the recorded-byte and connection metrics when output 1 has a file
 * or a stream server. AppendRecordingDisks then adds one family per disk figure through
 * OutputMetric. OutputMetric collects the samples of the outputs that have a value and writes the
 * HELP and TYPE header only if at least one sample exists.
 */
#include "recording/metrics_body.h"

#include <fmt/format.h>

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

// ---- Recording disks and retention (Prometheus names, after the four
// metrics above, which stay as they are).

using RecordingDisk = RecordingDiskValues;

template <typename Get>
void OutputMetric(std::string& body, const std::vector<RecordingDisk>& disks, const char* name,
                  const char* type, const char* help, Get get) {
  // Samples are gathered apart from the body so the header can go first and only when there is
  // something under it.
  std::string samples;
  for (const RecordingDisk& d : disks) {
    if (const std::optional<int64_t> value = get(d)) {
      // The doubled braces are literal braces in fmt, so output 2 with 1024 free bytes gives
      // vorn_recording_disk_free_bytes{output="2"} 1024.
      samples += fmt::format("{}{{output=\"{}\"}} {}\n", name, d.output, *value);
    }
  }
  // A family whose figure is unknown for every output is left out entirely, header included.
  if (samples.empty()) return;
  body += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  body += samples;
}

void AppendRecordingDisks(std::string& body, const std::vector<RecordingDisk>& disks) {
  // The unsigned sizes are cast to the signed type OutputMetric takes; an absent value stays
  // absent, so that output gets no sample.
  auto as_signed = [](std::optional<uint64_t> v) -> std::optional<int64_t> {
    if (!v) return std::nullopt;
    return static_cast<int64_t>(*v);
  };
  OutputMetric(body, disks, "vorn_recording_disk_free_bytes", "gauge",
               "Bytes free for the recorder on the file system of the output's recordings.",
               [&](const RecordingDisk& d) { return as_signed(d.free_bytes); });
  OutputMetric(body, disks, "vorn_recording_disk_size_bytes", "gauge",
               "Size in bytes of the file system of the output's recordings.",
               [&](const RecordingDisk& d) { return as_signed(d.size_bytes); });
  OutputMetric(body, disks, "vorn_recording_oldest_day_timestamp_seconds", "gauge",
               "Unix time of the start of the oldest recorded day kept.",
               [](const RecordingDisk& d) { return d.oldest_day; });
  OutputMetric(body, disks, "vorn_retention_deleted_bytes_total", "counter",
               "Bytes of recordings deleted by retention since the start.",
               [](const RecordingDisk& d) { return std::optional<int64_t>(d.deleted_bytes); });
}

}  // namespace

std::string BuildMetricsBody(const MetricsValues& values,
                             const std::vector<RecordingDiskValues>& disks) {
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
  AppendRecordingDisks(body, disks);
  return body;
}

}  // namespace vorn
