/*
 * Appends the operations block to a metrics body. AppendOperationsMetrics always writes the
 * encoder and input figures and the index error count. Around the index count it adds the
 * per-output families through PerOutput, the request counts and the process figures. Family writes
 * the HELP and TYPE header, and Sample and OutputSample write one value: integers as they are,
 * floating values with three decimals. The per-output, request and process blocks are left out
 * when nothing qualifies, so no header stands without samples.
 */
#include "recording/operations_metrics.h"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>

namespace vorn {
namespace {

void Family(std::string& body, const char* name, const char* type, const char* help) {
  // For vorn_encoder_up this gives "# HELP vorn_encoder_up 1 while ..." followed by "# TYPE
  // vorn_encoder_up gauge".
  fmt::format_to(std::back_inserter(body), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

void Sample(std::string& body, const char* name, int64_t value) {
  fmt::format_to(std::back_inserter(body), "{} {}\n", name, value);
}

void Sample(std::string& body, const char* name, double value) {
  // Fixed three decimals, so 12.3456 prints as 12.346 and 5 as 5.000.
  fmt::format_to(std::back_inserter(body), "{} {:.3f}\n", name, value);
}

template <typename T>
void OutputSample(std::string& body, const char* name, int32_t output, T value) {
  // The branch is chosen at compile time by the type the getter returns.
  // file_created_timestamp_seconds is a double and gets three decimals; the int64 figures print as
  // integers.
  if constexpr (std::is_floating_point_v<T>) {
    fmt::format_to(std::back_inserter(body), "{}{{output=\"{}\"}} {:.3f}\n", name, output, value);
  } else {
    fmt::format_to(std::back_inserter(body), "{}{{output=\"{}\"}} {}\n", name, output, value);
  }
}

// One family over the outputs that `has` selects; nothing when none does.
template <typename Has, typename Get>
void PerOutput(std::string& body, const std::vector<OutputOperations>& outputs, const char* name,
               const char* type, const char* help, Has has, Get get) {
  // A first pass decides whether any output qualifies, so the header is written only when a sample
  // follows. With no stream server on any output, both live families are absent.
  bool any = false;
  for (const OutputOperations& o : outputs) any = any || has(o);
  if (!any) return;
  Family(body, name, type, help);
  for (const OutputOperations& o : outputs) {
    if (has(o)) OutputSample(body, name, o.output, get(o));
  }
}

void AppendOutputs(std::string& body, const std::vector<OutputOperations>& outputs) {
  // bytes_total is shown for every listed output, whether or not it streams or records.
  const auto all = [](const OutputOperations&) { return true; };
  const auto live = [](const OutputOperations& o) { return o.has_stream_server; };
  const auto records = [](const OutputOperations& o) { return o.records; };
  PerOutput(body, outputs, "vorn_output_bytes_total", "counter",
            "Bytes the encoder handed to the output since the process started.", all,
            [](const OutputOperations& o) { return o.bytes_total; });
  PerOutput(body, outputs, "vorn_live_clients", "gauge",
            "Live clients connected to the output's stream server.", live,
            [](const OutputOperations& o) { return o.live_clients; });
  PerOutput(body, outputs, "vorn_live_clients_dropped_total", "counter",
            "Live clients dropped because they fell too far behind the stream.", live,
            [](const OutputOperations& o) { return o.live_clients_dropped_total; });
  PerOutput(body, outputs, "vorn_recording_write_errors_total", "counter",
            "Failed writes into the output's recording files and failed file creations.", records,
            [](const OutputOperations& o) { return o.recording_write_errors_total; });
  PerOutput(body, outputs, "vorn_recording_file_created_timestamp_seconds", "gauge",
            "Unix time at which the output's current recording file was created (0 before the "
            "first).",
            records, [](const OutputOperations& o) { return o.file_created_timestamp_seconds; });
}

void AppendRequests(std::string& body, const std::vector<RequestCount>& requests) {
  // An empty list writes nothing, not even the header.
  if (requests.empty()) return;
  Family(body, "vorn_http_requests_total", "counter",
         "Requests served by the stream servers and the HLS server, by output and kind.");
  for (const RequestCount& r : requests) {
    // Each sample carries two labels, for example vorn_http_requests_total{output="1",kind="hls"}
    // 7.
    fmt::format_to(std::back_inserter(body),
                   "vorn_http_requests_total{{output=\"{}\",kind=\"{}\"}} {}\n", r.output, r.kind,
                   r.count);
  }
}

void AppendProcess(std::string& body, const ProcessFigures& p) {
  // If /proc could not be read, all four process families are omitted rather than shown as zero.
  if (!p.known) return;
  Family(body, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.");
  Sample(body, "process_cpu_seconds_total", p.cpu_seconds_total);
  Family(body, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  Sample(body, "process_resident_memory_bytes", p.resident_memory_bytes);
  Family(body, "process_open_fds", "gauge", "Number of open file descriptors.");
  Sample(body, "process_open_fds", p.open_fds);
  Family(body, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds.");
  Sample(body, "process_start_time_seconds", p.start_time_seconds);
}

}  // namespace

void AppendOperationsMetrics(std::string& body, const OperationsValues& v) {
  Family(body, "vorn_encoder_up", "gauge", "1 while an encoder run is started, else 0.");
  // Wrapping the bool in int64_t selects the integer overload of Sample, so the value prints as 1
  // or 0.
  Sample(body, "vorn_encoder_up", int64_t{v.encoder_up ? 1 : 0});
  Family(body, "vorn_encoder_runs_total", "counter",
         "Encoder runs started since the process started.");
  Sample(body, "vorn_encoder_runs_total", v.encoder_runs_total);
  Family(body, "vorn_encoder_last_start_timestamp_seconds", "gauge",
         "Unix time of the last start of an encoder run (0 before the first).");
  // This is a double, so it prints with three decimals; it is 0.000 before the first run.
  Sample(body, "vorn_encoder_last_start_timestamp_seconds", v.encoder_last_start_timestamp_seconds);
  Family(body, "vorn_input_last_data_age_seconds", "gauge",
         "Seconds since the input last delivered a packet (since the process started before the "
         "first).");
  Sample(body, "vorn_input_last_data_age_seconds", v.input_last_data_age_seconds);
  Family(body, "vorn_input_bitrate_bits_per_second", "gauge",
         "Input bit rate over the last 5 whole seconds; 0 while the input stalls.");
  Sample(body, "vorn_input_bitrate_bits_per_second", v.input_bitrate_bits_per_second);
  AppendOutputs(body, v.outputs);
  Family(body, "vorn_index_write_errors_total", "counter",
         "Failed openings of and writes into output 1's index.");
  // Unlike the per-output families, this one is always written, with 0 when output 1's index never
  // failed.
  Sample(body, "vorn_index_write_errors_total", v.index_write_errors_total);
  AppendRequests(body, v.http_requests);
  AppendProcess(body, v.process);
}

}  // namespace vorn
