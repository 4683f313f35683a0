/*
 * Checks that AppendOperationsMetrics appends a Prometheus text block after text that is already
 * in the body. The block covers encoder, input, per-output, index, HTTP and process figures.
 * Running builds a channel whose three outputs each differ in what they do, and kRunning is its
 * exact expected text; a default OperationsValues gives kBare. The whole string is compared, so
 * the order of the families, the HELP and TYPE lines, the label order and the number formatting
 * are all fixed by these texts.
 */
#include "recording/operations_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Output 1 streams and records, output 2 only records and output 3 only streams. In kRunning the
// live-client families list only outputs with has_stream_server, the recording families list only
// outputs with records, and vorn_output_bytes_total lists all three, with output 3 at its default
// 0.
OperationsValues Running() {
  OperationsValues v;
  v.encoder_up = true;
  v.encoder_runs_total = 3;
  // The quarter second shows up as 1797325200.250: time and seconds gauges are printed with
  // exactly three decimals.
  v.encoder_last_start_timestamp_seconds = 1797325200.25;
  // 0.0421 is expected as 0.042, so the value is rounded to three decimals rather than printed in
  // full.
  v.input_last_data_age_seconds = 0.0421;
  v.input_bitrate_bits_per_second = 2500000;
  OutputOperations live_and_recorded;
  live_and_recorded.output = 1;
  live_and_recorded.bytes_total = 123456789012;
  live_and_recorded.has_stream_server = true;
  live_and_recorded.live_clients = 2;
  live_and_recorded.live_clients_dropped_total = 5;
  live_and_recorded.records = true;
  live_and_recorded.recording_write_errors_total = 7;
  live_and_recorded.file_created_timestamp_seconds = 1797325200;
  OutputOperations recorded_only;
  recorded_only.output = 2;
  recorded_only.bytes_total = 10;
  recorded_only.records = true;
  OutputOperations live_only;
  live_only.output = 3;
  live_only.has_stream_server = true;
  v.outputs = {live_and_recorded, recorded_only, live_only};
  v.index_write_errors_total = 4;
  // Each entry is {output, kind, count}. A zero count still gets its own line, and output 4
  // appears even though outputs holds only 1 to 3, so this family follows this list and not the
  // outputs.
  v.http_requests = {{1, "live", 6}, {1, "timeshift", 1}, {1, "range", 0}, {4, "hls", 12}};
  // In kRunning these positional values become process_cpu_seconds_total,
  // process_resident_memory_bytes, process_open_fds and process_start_time_seconds, in that order.
  // kBare, built from a default OperationsValues, has no process_ family at all.
  v.process = {true, 12.5, 104857600, 42, 1797320000.5};
  return v;
}

// Inside each family the per-output lines follow the order of the outputs vector. Counters and
// byte or client gauges are printed as integers.
const char kRunning[] = R"(# HELP vorn_encoder_up 1 while an encoder run is started, else 0.
# TYPE vorn_encoder_up gauge
vorn_encoder_up 1
# HELP vorn_encoder_runs_total Encoder runs started since the process started.
# TYPE vorn_encoder_runs_total counter
vorn_encoder_runs_total 3
# HELP vorn_encoder_last_start_timestamp_seconds Unix time of the last start of an encoder run (0 before the first).
# TYPE vorn_encoder_last_start_timestamp_seconds gauge
vorn_encoder_last_start_timestamp_seconds 1797325200.250
# HELP vorn_input_last_data_age_seconds Seconds since the input last delivered a packet (since the process started before the first).
# TYPE vorn_input_last_data_age_seconds gauge
vorn_input_last_data_age_seconds 0.042
# HELP vorn_input_bitrate_bits_per_second Input bit rate over the last 5 whole seconds; 0 while the input stalls.
# TYPE vorn_input_bitrate_bits_per_second gauge
vorn_input_bitrate_bits_per_second 2500000
# HELP vorn_output_bytes_total Bytes the encoder handed to the output since the process started.
# TYPE vorn_output_bytes_total counter
vorn_output_bytes_total{output="1"} 123456789012
vorn_output_bytes_total{output="2"} 10
vorn_output_bytes_total{output="3"} 0
# HELP vorn_live_clients Live clients connected to the output's stream server.
# TYPE vorn_live_clients gauge
vorn_live_clients{output="1"} 2
vorn_live_clients{output="3"} 0
# HELP vorn_live_clients_dropped_total Live clients dropped because they fell too far behind the stream.
# TYPE vorn_live_clients_dropped_total counter
vorn_live_clients_dropped_total{output="1"} 5
vorn_live_clients_dropped_total{output="3"} 0
# HELP vorn_recording_write_errors_total Failed writes into the output's recording files and failed file creations.
# TYPE vorn_recording_write_errors_total counter
vorn_recording_write_errors_total{output="1"} 7
vorn_recording_write_errors_total{output="2"} 0
# HELP vorn_recording_file_created_timestamp_seconds Unix time at which the output's current recording file was created (0 before the first).
# TYPE vorn_recording_file_created_timestamp_seconds gauge
vorn_recording_file_created_timestamp_seconds{output="1"} 1797325200.000
vorn_recording_file_created_timestamp_seconds{output="2"} 0.000
# HELP vorn_index_write_errors_total Failed openings of and writes into output 1's index.
# TYPE vorn_index_write_errors_total counter
vorn_index_write_errors_total 4
# HELP vorn_http_requests_total Requests served by the stream servers and the HLS server, by output and kind.
# TYPE vorn_http_requests_total counter
vorn_http_requests_total{output="1",kind="live"} 6
vorn_http_requests_total{output="1",kind="timeshift"} 1
vorn_http_requests_total{output="1",kind="range"} 0
vorn_http_requests_total{output="4",kind="hls"} 12
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 12.500
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 104857600
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 42
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1797320000.500
)";

// Nothing configured beyond the input: the families that need an output, a
// server or /proc are left out rather than shown empty.
const char kBare[] = R"(# HELP vorn_encoder_up 1 while an encoder run is started, else 0.
# TYPE vorn_encoder_up gauge
vorn_encoder_up 0
# HELP vorn_encoder_runs_total Encoder runs started since the process started.
# TYPE vorn_encoder_runs_total counter
vorn_encoder_runs_total 0
# HELP vorn_encoder_last_start_timestamp_seconds Unix time of the last start of an encoder run (0 before the first).
# TYPE vorn_encoder_last_start_timestamp_seconds gauge
vorn_encoder_last_start_timestamp_seconds 0.000
# HELP vorn_input_last_data_age_seconds Seconds since the input last delivered a packet (since the process started before the first).
# TYPE vorn_input_last_data_age_seconds gauge
vorn_input_last_data_age_seconds 0.000
# HELP vorn_input_bitrate_bits_per_second Input bit rate over the last 5 whole seconds; 0 while the input stalls.
# TYPE vorn_input_bitrate_bits_per_second gauge
vorn_input_bitrate_bits_per_second 0
# HELP vorn_index_write_errors_total Failed openings of and writes into output 1's index.
# TYPE vorn_index_write_errors_total counter
vorn_index_write_errors_total 0
)";

// The body starts with "running 1\n", so the test proves that the block is added after the
// existing content, with no separator and without replacing it.
TEST(OperationsMetricsTest, BlockIsAppendedAfterWhatIsThere) {
  struct Case {
    const char* name;
    OperationsValues values;
    const char* expected;
  } const cases[] = {
      {"running channel", Running(), kRunning},
      {"bare channel", OperationsValues{}, kBare},
  };
  // The case name goes into each failure message, so a mismatch says which channel produced it.
  for (const Case& c : cases) {
    std::string body = "running 1\n";
    AppendOperationsMetrics(body, c.values);
    EXPECT_EQ(body, std::string("running 1\n") + c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vorn
