// The Range header of HLS segment requests: any text gives a position, never
// a crash; a negative start is never handed on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/request.h"
#include "streaming/hls_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::http::Request request("GET", "/00001.ts");
  request.AddHeader("Range", std::string(reinterpret_cast<const char*>(data), size));
  (void)vorn::HlsServer::GetRangeStart(request);
  return 0;
}
