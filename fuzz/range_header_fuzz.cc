// Range headers as clients send them: the HLS server's start of a segment
// and the range download's parse and resolution. Any text gives an answer,
// never a crash; a slice always lies within the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/byte_range.h"
#include "http/request.h"
#include "streaming/hls_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t body_size = 0;
  std::memcpy(&body_size, data, sizeof(body_size));
  body_size = body_size < 0 ? -(body_size + 1) : body_size;
  const std::string value(reinterpret_cast<const char*>(data) + 8, size - 8);
  vorn::http::Request request("GET", "/00001.ts");
  request.AddHeader("Range", value);
  (void)vorn::HlsServer::GetRangeStart(request);
  const auto items = vorn::http::ParseByteRanges(value);
  if (items && items->empty()) __builtin_trap();
  const vorn::http::ResolvedRange r = vorn::http::ResolveRange(value, body_size);
  if (r.kind == vorn::http::ResolvedRange::Kind::kPartial &&
      (r.first < 0 || r.first > r.last || r.last >= body_size)) {
    __builtin_trap();
  }
  return 0;
}
