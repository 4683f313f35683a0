// An index file as the readers meet it (cut lines, CR without LF, odd bytes,
// any buffer size), each line then split by the index line parser.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "recording/index_format.h"
#include "recording/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t buffer_size = 1 + data[0] % 64;
  const int fd = memfd_create("index", 0);
  if (fd < 0) return 0;
  if (write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1) &&
      lseek(fd, 0, SEEK_SET) == 0) {
    vorn::TBufferedLineReader reader(fd, buffer_size);
    std::string line;
    size_t lines = 0;
    while (reader.ReadLine(line)) {
      const vorn::IndexEntry entry = vorn::ParseIndexLine(line);
      if (entry.Time != vorn::IndexTimeOf(line)) __builtin_trap();
      // Every line consumes at least one byte of the input.
      if (++lines > size) __builtin_trap();
    }
  }
  close(fd);
  return 0;
}
