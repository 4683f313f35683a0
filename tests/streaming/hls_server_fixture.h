#pragma once

// An HLS server on a free port with a program folder, a segment folder, a
// working directory and a file outside all of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../http/raw_client.h"
#include "common/helpers.h"
#include "http/io_pool.h"
#include "platform/file_system.h"
#include "streaming/hls_server.h"
#include "support/test_host.h"
#include "support/test_system.h"

namespace vorn::testing {

namespace fs = std::filesystem;

inline std::string Segment() {
  std::string s(5000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

inline void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// A program folder with the player page, a segment folder with a playlist
// and a segment, a working directory, and a file outside all of them.
class HlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("vorn_hls_");
    fs::create_directories(root_ / "program");
    fs::create_directories(root_ / "hls" / "sub");
    fs::create_directories(root_ / "cwd");
    WriteFile(root_ / "program" / "Index.html", "<html>player</html>");
    WriteFile(root_ / "hls" / "live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n");
    WriteFile(root_ / "hls" / "seg1.ts", Segment());
    WriteFile(root_ / "cwd" / "page.xyz", "plain page");
    WriteFile(root_ / "secret.ts", "secret");
    links_ = MakeLink(root_ / "secret.ts", root_ / "hls" / "link.ts");
    SetExePathForTesting((root_ / "program").string() + platform::kPathDelim);
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "cwd");
    server_.SetDefaultPort(0);
    server_.Activate();
    port_ = server_.LocalPort();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    SetExePathForTesting("");
    fs::remove_all(root_);
  }
  void Serve() {
    server_.Tag = 1;
    server_.SetPlaylist((root_ / "hls" / "live.m3u8").string());
  }
  testing::Answer Request(const std::string& target, const std::string& range = "") {
    const std::string extra = range.empty() ? "" : "Range: " + range + "\r\n";
    return Parse(testing::Get(port_, target, extra));
  }

  // Asks for target with the program folder or the working folder as the
  // working directory; a refusal is the plain "File not found".
  void ExpectStatusFrom(bool from_program, const char* target, int status) {
    fs::current_path(root_ / (from_program ? "program" : "cwd"));
    const auto a = Request(target);
    const std::string where = std::string(from_program ? "program: " : "cwd: ") + target;
    EXPECT_EQ(a.status, status) << where;
    if (status == 404) {
      EXPECT_EQ(a.body, "File not found") << where;
    }
  }

  // A symbolic link at link to target; false where none can be made.
  static bool MakeLink(const fs::path& target, const fs::path& link) {
    return test_support::MakeSymbolicLink(target.string(), link.string());
  }

  fs::path root_;
  fs::path old_cwd_;
  bool links_ = false;  // hls/link.ts leads to secret.ts outside
  http::IoPool io_;
  HlsServer server_{io_};
  uint16_t port_ = 0;
};

}  // namespace vorn::testing
