// Query strings as clients send them, through the dispatch that picks live,
// time-shift or range, and the header built from the parsed format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "streaming/stream_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t header = data[0] % 3;
  const std::string query(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vorn::StreamRequest request = vorn::ParseStreamRequest(query, header);
  (void)vorn::BuildHttpHeader(header, std::nullopt, request.Format_);
  (void)vorn::BuildHttpHeader(header, static_cast<int64_t>(size), request.Format_);
  return 0;
}
