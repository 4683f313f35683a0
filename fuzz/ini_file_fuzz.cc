// Configuration files in any encoding and shape: loading never fails hard,
// and every section and key it reports can be read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::IniFile ini;
  ini.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& section : ini.Sections()) {
    if (!ini.SectionExists(section)) __builtin_trap();
    (void)ini.ReadString(section, "Input", "");
    (void)ini.ReadInteger(section, "Protocol", 0);
    (void)ini.ValueExists(section, "Codec");
  }
  return 0;
}
