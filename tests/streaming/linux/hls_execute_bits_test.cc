// Files that are programs by their execute bits alone (no telling name) are
// never served: Linux marks programs by these bits, Windows by the name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "streaming/hls_server_fixture.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::HlsServerTest;
using testing::WriteFile;

TEST_F(HlsServerTest, FilesWithExecuteBitsAreNotServed) {
  const fs::path program = root_ / "program";
  const fs::path cwd = root_ / "cwd";
  WriteFile(program / "vorn-recorder",
            "\x7f"
            "ELF");
  fs::permissions(program / "vorn-recorder", fs::perms(0755));
  WriteFile(cwd / "tool", "#!/bin/sh\n");
  fs::permissions(cwd / "tool", fs::perms(0710));
  WriteFile(cwd / "group-exec.txt", "x");
  fs::permissions(cwd / "group-exec.txt", fs::perms(0650));
  WriteFile(root_ / "hls" / "run.ts", "x");
  fs::permissions(root_ / "hls" / "run.ts", fs::perms(0755));
  Serve();

  struct Case {
    bool cwd_is_program;
    const char* target;
    int status;
  };
  static const Case kCases[] = {
      {false, "/tool", 404},    {false, "/group-exec.txt", 404}, {false, "/run.ts", 404},
      {false, "/seg1.ts", 200}, {true, "/vorn-recorder", 404},   {true, "/Index.html", 200},
  };
  for (const Case& c : kCases) {
    ExpectStatusFrom(c.cwd_is_program, c.target, c.status);
  }
}

}  // namespace
}  // namespace vorn
