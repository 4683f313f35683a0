#pragma once

#include <cstdint>
#include <string>

namespace vorn {

inline constexpr char kMetricsPath[] = "/metrics";
inline constexpr char kMetricsContentType[] = "text/plain; charset=utf-8; version=0.0.4";

// The figures the metrics endpoint shows, read by the caller from the
// encoder, the counters and output 1's adapter and stream server.
struct MetricsValues {
  bool running = false;
  int64_t Inp_Counter = 0;
  int64_t Rec_Counter = 0;
  // Output 1 has a recording file open: only then is record_in_byte shown.
  bool has_record_file = false;
  // Output 1 has a stream server: only then is stream_active_connections shown.
  bool has_stream_server = false;
  int64_t ClientsCounter = 0;
};

// The body of "/metrics" in the Prometheus text format 0.0.4 (LF line ends).
std::string BuildMetricsBody(const MetricsValues& values);

}  // namespace vorn
