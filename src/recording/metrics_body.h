#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// ---- Recording disks and retention: one entry per recorded output.
struct RecordingDiskValues {
  int32_t output = 0;
  // Of the file system holding the output's recordings; none when unknown.
  std::optional<uint64_t> free_bytes, size_bytes;
  // Unix time of local midnight of the oldest day kept; none when none.
  std::optional<int64_t> oldest_day;
  int64_t deleted_bytes = 0;
};

// The body of "/metrics" in the Prometheus text format 0.0.4 (LF line ends):
// the four metrics above, then the recording disks' metrics, if any.
std::string BuildMetricsBody(const MetricsValues& values,
                             const std::vector<RecordingDiskValues>& disks = {});

}  // namespace vorn
