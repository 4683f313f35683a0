#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Figures of one output that goes through an adapter (outputs 1 to 3).
struct OutputOperations {
  int32_t output = 0;
  // Bytes the encoder handed to the output.
  int64_t bytes_total = 0;
  // The output has a stream server: only then are the live figures shown.
  bool has_stream_server = false;
  int64_t live_clients = 0;
  // Live clients the server dropped because they fell too far behind.
  int64_t live_clients_dropped_total = 0;
  // The output has a recording template: only then are the recording
  // figures shown.
  bool records = false;
  // Writes into a recording file that failed, and files that could not be
  // created.
  int64_t recording_write_errors_total = 0;
  // Unix time of the current recording file's creation; 0 before the first.
  double file_created_timestamp_seconds = 0;
};

// Requests of one kind ("live", "timeshift", "range", "hls") on the server
// of one output.
struct RequestCount {
  int32_t output = 0;
  const char* kind = "";
  int64_t count = 0;
};

// The process as the Prometheus client libraries describe it.
struct ProcessFigures {
  bool known = false;  // false when /proc could not be read
  double cpu_seconds_total = 0;
  int64_t resident_memory_bytes = 0;
  int64_t open_fds = 0;
  double start_time_seconds = 0;
};

// What an operator alerts on, beyond the four original figures.
struct OperationsValues {
  bool encoder_up = false;
  int64_t encoder_runs_total = 0;
  // Unix time of the last start of a run; 0 before the first.
  double encoder_last_start_timestamp_seconds = 0;
  double input_last_data_age_seconds = 0;
  int64_t input_bitrate_bits_per_second = 0;
  std::vector<OutputOperations> outputs;
  int64_t index_write_errors_total = 0;
  std::vector<RequestCount> http_requests;
  ProcessFigures process;
};

// Appends the operations block to a metrics body: one family per name, with
// "# HELP" and "# TYPE" lines, names prefixed "vorn_" (the process ones
// named as the client libraries name them), counters ending in "_total".
void AppendOperationsMetrics(std::string& body, const OperationsValues& values);

}  // namespace vorn
