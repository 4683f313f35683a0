/*
 * Exercises HlsServer through the fixture's server on a free port. Before Serve sets a tag and a
 * playlist, only the program folder's player page is served. After it, a name ending in lowercase
 * .m3u8 gets the configured playlist and other names come from the playlist's folder. Range starts
 * give 206 or 416, while names that leave that folder or reach settings, programs or the program
 * folder's other files get the plain 404. One kept connection sees each change of the files, and
 * GetRangeStart is checked alone on requests built in memory.
 */
#include "streaming/hls_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "../http/raw_client.h"
#include "hls_server_fixture.h"
#include "http/request.h"
#include "support/test_host.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::HlsServerTest;
using testing::Parse;
using testing::Segment;
using testing::WriteFile;

// With no playlist set, nothing in the segment folder is served. The player page in the program
// folder is still served.
TEST_F(HlsServerTest, NothingIsServedBeforeAnOutputIsConfigured) {
  for (const char* target : {"/live.m3u8", "/seg1.ts"}) {
    const auto a = Request(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "File not found") << target;
  }
  EXPECT_EQ(Request("/Index.html").status, 200);
}

TEST_F(HlsServerTest, ResolvesAndAnswersRequests) {
  // From here the server's folder is the one holding live.m3u8.
  Serve();
  const std::string seg = Segment();
  static const struct {
    const char* target;
    const char* range;
    int status;
    const char* type;
    const char* line;  // one more line the head must hold ("" for none)
  } kCases[] = {
      {"/live.m3u8", "", 200, "application/vnd.apple.mpegurl",
       "Content-Disposition: attachment; filename=live.m3u8"},
      {"/other.m3u8", "bytes=5-", 200, "application/vnd.apple.mpegurl", "Content-Length: 25"},
      {"/seg1.ts", "", 200, "video/mp2t", "Content-Disposition: attachment; filename=seg1.ts"},
      {"/seg1.ts", "bytes=0-", 200, "video/mp2t", "Content-Length: 5000"},
      {"/seg1.ts", "bytes=-500", 200, "video/mp2t", "Content-Length: 5000"},
      {"/seg1.ts", "bytes=1000-", 206, "video/mp2t", "Content-Range: bytes 1000-4999/5000"},
      {"/seg1.ts", "bytes=1000-1999", 206, "video/mp2t", "Content-Length: 4000"},
      {"/seg1.ts", "bytes=4999-", 206, "video/mp2t", "Content-Range: bytes 4999-4999/5000"},
      {"/seg1.ts", "bytes=5000-", 416, "video/mp2t", "Content-Range: bytes */5000"},
      {"/seg1.ts", "bytes=99999-", 416, "video/mp2t", "Content-Range: bytes */5000"},
      {"/sub/../seg1.ts", "", 200, "video/mp2t", ""},
      {"/index.HTML", "", 200, "text/html", "Content-Disposition: inline; filename=Index.html"},
      {"/page.xyz", "", 200, "text/html", ""},
  };
  for (const auto& c : kCases) {
    const auto a = Request(c.target, c.range);
    const std::string where = std::string(c.target) + " " + c.range;
    EXPECT_EQ(a.status, c.status) << where;
    // Content-Type is checked on every answer, 416 included.
    EXPECT_TRUE(a.HasLine(std::string("Content-Type: ") + c.type)) << where << "\n" << a.head;
    if (*c.line) {
      EXPECT_TRUE(a.HasLine(c.line)) << where << "\n" << a.head;
    }
    // The cross-origin and no-cache lines come with every answer, whatever its status.
    for (const char* line : {"Access-Control-Allow-Origin: *", "Pragma: no-cache", "Expires: 0",
                             "Cache-control: no-cache"}) {
      EXPECT_TRUE(a.HasLine(line)) << where << " lacks " << line;
    }
    if (a.status == 206) {
      // substr(6) skips "bytes=" and stoul stops at '-': "1000-1999" gives 1000, so the body
      // expected is the whole tail.
      EXPECT_EQ(a.body, seg.substr(std::stoul(std::string(c.range).substr(6)))) << where;
      // A partial answer carries no Content-Disposition, while a whole one names the file as an
      // attachment.
      EXPECT_EQ(a.head.find("Content-Disposition"), std::string::npos) << where;
    }
  }
  EXPECT_EQ(Request("/seg1.ts").body, seg);
  // A playlist name that does not exist still returns the configured playlist's text.
  EXPECT_EQ(Request("/x.m3u8").body, "#EXTM3U\n#EXT-X-VERSION:3\n");
  EXPECT_EQ(Request("/INDEX.html").body, "<html>player</html>");
}

TEST_F(HlsServerTest, NamesThatLeaveTheirFolderAreNotFound) {
  Serve();
  // Each target is refused: the bare root, an extension in capitals, a missing file, "..", whether
  // plain, percent-encoded or after a subfolder, backslashes, drive letters, a leading double
  // slash, encoded slashes, a link out of the folder, and a folder.
  static const char* const kTargets[] = {
      "/",
      "/live.M3U8",
      "/missing.ts",
      "/../secret.ts",
      "/%2e%2e/secret.ts",
      "/..%2fsecret.ts",
      "/sub/../../secret.ts",
      "/..\\secret.ts",
      "/C:/x.ts",
      "/c:secret.ts",
      "//etc/hostname",
      "/%2Fetc%2Fhostname",
      "/link.ts",
      "/../secret.xyz",
      "/sub",
  };
  for (const char* target : kTargets) {
    const auto a = Request(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "File not found") << target;
  }
  // The skip comes after the loop, so every other target has still been checked.
  if (!links_) {
    GTEST_SKIP() << "no symbolic links can be made here (Wine makes none; Windows needs the right "
                    "to): /link.ts was a missing file, not a link out of the folder";
  }
}

// Settings, programs and the program folder's own files are never served,
// whatever name leads to them and whichever folder is the working directory;
// the player page, its script and the channel's files still are. (Files
// that are programs by their execute bits alone: linux/.)
TEST_F(HlsServerTest, SettingsProgramsAndProgramFilesAreNotServed) {
  const fs::path program = root_ / "program";
  const fs::path cwd = root_ / "cwd";
  fs::create_directories(program / "Services");
  WriteFile(program / "Services" / "TV1.ini", "[TV1]\nInput=rtsp://a:b@h/x\n");
  WriteFile(program / "TConfig.ini", "[Common]\n");
  WriteFile(program / "hls.min.js", "var Hls;");
  WriteFile(program / "Beep.mp3", "beep");
  WriteFile(program / "notes.txt", "notes");
  WriteFile(program / "vorn-recorder.exe", "MZ");
  WriteFile(cwd / "hls.min.js", "var Hls;");
  WriteFile(cwd / "Local.INI", "[x]\n");
  WriteFile(cwd / "app.exe", "MZ");
  WriteFile(cwd / "lib.DLL", "MZ");
  // The && stops at the first failed link, so links is false if any of the three could not be
  // made, and then every case through a link is skipped.
  const bool links = MakeLink(program / "TConfig.ini", cwd / "settings.txt") &&
                     MakeLink(program / "notes.txt", cwd / "notes.txt") &&
                     MakeLink(program / "TConfig.ini", root_ / "hls" / "cfg.ts");
  Serve();

  struct Case {
    bool cwd_is_program;
    const char* target;
    int status;
    bool through_link;
  };
  // From the working directory, the .INI, .exe and .DLL files are refused in any case, and so are
  // links into the program folder. With the program folder as the working directory, only
  // Index.html and hls.min.js are served, even though the other files exist there, while seg1.ts
  // still comes from the segment folder.
  static const Case kCases[] = {
      {false, "/Index.html", 200, false},
      {false, "/hls.min.js", 200, false},
      {false, "/page.xyz", 200, false},
      {false, "/seg1.ts", 200, false},
      {false, "/live.m3u8", 200, false},
      {false, "/Local.INI", 404, false},
      {false, "/app.exe", 404, false},
      {false, "/lib.DLL", 404, false},
      {false, "/settings.txt", 404, true},  // a link to the common settings
      {false, "/notes.txt", 404, true},     // a link into the program folder
      {false, "/cfg.ts", 404, true},
      {true, "/Index.html", 200, false},
      {true, "/hls.min.js", 200, false},
      {true, "/Services/TV1.ini", 404, false},
      {true, "/TConfig.ini", 404, false},
      {true, "/vorn-recorder.exe", 404, false},
      {true, "/Beep.mp3", 404, false},
      {true, "/notes.txt", 404, false},
      {true, "/Services/../TConfig.ini", 404, false},
      {true, "/seg1.ts", 200, false},
  };
  for (const Case& c : kCases) {
    if (c.through_link && !links) continue;
    // Each call moves the working directory, so every case sets its own.
    ExpectStatusFrom(c.cwd_is_program, c.target, c.status);
  }
  if (!links)
    GTEST_SKIP() << "no symbolic links can be made here (Wine makes none; Windows needs the right "
                    "to): the cases through a link";
}

// One answer read from a kept connection: its head and Content-Length bytes.
testing::Answer ReadOneAnswer(testing::RawClient& client) {
  std::string raw;
  size_t end = std::string::npos;
  // Reading one byte at a time stops exactly at the blank line, so no byte of a later answer is
  // taken.
  while ((end = raw.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = client.Read(1, std::chrono::seconds(10));
    // An empty read means a timeout or a closed connection, and whatever came so far is parsed.
    if (more.empty()) return testing::Parse(raw);
    raw += more;
  }
  testing::Answer a = testing::Parse(raw);
  const size_t at = a.head.find("Content-Length: ");
  // 16 is the length of "Content-Length: ", and stoul stops at the "\r". An answer without the
  // line is taken to have no body.
  const size_t length = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
  if (a.body.size() < length) {
    a.body += client.Read(length - a.body.size(), std::chrono::seconds(10));
  }
  return a;
}

// What one kept connection is answered while the encoder replaces the
// playlist (a new file renamed over it, the same size or not) and deletes a
// segment, and while the playlist moves into the program folder: each
// answer is the file as it is at that request.
TEST_F(HlsServerTest, KeptConnectionSeesEachChangeOfTheFolder) {
  Serve();
  const fs::path hls = root_ / "hls";
  const fs::path program = root_ / "program";
  // The new text goes to a temporary file that is renamed over the playlist. The served file is
  // then replaced rather than rewritten in place.
  const auto replace_playlist = [&](const std::string& text) {
    WriteFile(hls / "live.m3u8.tmp", text);
    fs::rename(hls / "live.m3u8.tmp", hls / "live.m3u8");
  };
  const std::string seg = Segment();
  // Where the system keeps named pipes out of folders, the pipe's step has
  // nothing to ask.
  bool fifo = false;
  struct Step {
    std::function<void()> change;
    const char* target;
    const char* range;
    int status;
    std::string body;
  };
  // Each step's change runs before its request. The same-size versions 4 and 5 and then a longer
  // playlist must each be seen, a deleted segment is 404 with or without a range, and the
  // recreated file is served again. Moving the playlist into the program folder, or naming an .INI
  // file, serves nothing. Setting it back restores the segment folder.
  const std::vector<Step> steps = {
      {[] {}, "/live.m3u8", "", 200, "#EXTM3U\n#EXT-X-VERSION:3\n"},
      {[&] { replace_playlist("#EXTM3U\n#EXT-X-VERSION:4\n"); }, "/live.m3u8", "", 200,
       "#EXTM3U\n#EXT-X-VERSION:4\n"},
      {[&] { replace_playlist("#EXTM3U\n#EXT-X-VERSION:5\n"); }, "/live.m3u8", "", 200,
       "#EXTM3U\n#EXT-X-VERSION:5\n"},
      {[&] { replace_playlist("#EXTM3U\n#EXTINF:2.0,\nseg1.ts\n"); }, "/x.m3u8", "", 200,
       "#EXTM3U\n#EXTINF:2.0,\nseg1.ts\n"},
      {[] {}, "/seg1.ts", "", 200, seg},
      {[] {}, "/seg1.ts", "bytes=4000-", 206, seg.substr(4000)},
      {[&] { fs::remove(hls / "seg1.ts"); }, "/seg1.ts", "", 404, "File not found"},
      {[] {}, "/seg1.ts", "bytes=4000-", 404, "File not found"},
      {[&] { WriteFile(hls / "seg1.ts", "new"); }, "/seg1.ts", "", 200, "new"},
      // A named pipe is no file to serve, and must not hold the server.
      {[&] { fifo = test_support::MakeNamedPipe((hls / "pipe.ts").string()); }, "/pipe.ts", "", 404,
       "File not found"},
      // Inside the program folder only the player page and its script are
      // served, whatever the playlist says.
      {[&] {
         fs::create_directories(program / "live");
         WriteFile(program / "live" / "live.m3u8", "#EXTM3U\n");
         WriteFile(program / "live" / "seg2.ts", "x");
         // SetPlaylist while serving switches the folder the later requests resolve in.
         server_.SetPlaylist((program / "live" / "live.m3u8").string());
       },
       "/seg2.ts", "", 404, "File not found"},
      {[] {}, "/live.m3u8", "", 404, "File not found"},
      // A playlist setting that names a settings file does not serve it.
      {[&] {
         WriteFile(hls / "Live.INI", "[x]\n");
         // The playlist setting names an .INI file, so even /live.m3u8 is refused.
         server_.SetPlaylist((hls / "Live.INI").string());
       },
       "/live.m3u8", "", 404, "File not found"},
      {[&] { server_.SetPlaylist((hls / "live.m3u8").string()); }, "/seg1.ts", "", 200, "new"},
  };
  // Every step goes over this one connection, so each request must see the files as they are at
  // that moment.
  testing::RawClient client(port_);
  for (const Step& step : steps) {
    step.change();
    // The pipe step's change has already run; only its request is skipped when no pipe could be
    // made.
    if (std::string(step.target) == "/pipe.ts" && !fifo) continue;
    const std::string where = std::string(step.target) + " " + step.range;
    client.Send("GET " + std::string(step.target) + " HTTP/1.1\r\nHost: x\r\n" +
                (*step.range ? "Range: " + std::string(step.range) + "\r\n" : "") + "\r\n");
    const auto a = ReadOneAnswer(client);
    EXPECT_EQ(a.status, step.status) << where << "\n" << a.head;
    EXPECT_EQ(a.body, step.body) << where;
    // Every answer, the 404s included, keeps the connection open for the next step.
    EXPECT_TRUE(a.HasLine("Connection: keep-alive")) << where << "\n" << a.head;
  }
}

TEST_F(HlsServerTest, HeadRequestGetsTheHeadOnly) {
  Serve();
  // Connection: close lets Exchange read until the server closes, so an empty body shows that
  // nothing followed the head.
  const auto a =
      Parse(testing::Exchange(port_, "HEAD /seg1.ts HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.HasLine("Content-Length: 5000"));
  EXPECT_EQ(a.body, "");
}

// curl as a player would fetch: it must accept the partial answer and the
// whole-file answer as they are sent.
TEST_F(HlsServerTest, CurlFetchesSegmentsWholeAndFromAnOffset) {
  Serve();
  const std::string out = (root_ / "fetched.ts").string();
  static const struct {
    const char* range;
    const char* code;
    size_t from;
  } kCases[] = {{"", "200", 0}, {"1000-", "206", 1000}, {"0-", "200", 0}};
  for (const auto& c : kCases) {
    // -g keeps curl from reading the brackets of [::1] as a pattern, and -w prints only the status
    // code, which RunProgram returns.
    std::vector<std::string> args = {"-s", "-g"};
    if (*c.range) args.insert(args.end(), {"-r", c.range});
    args.insert(args.end(), {"-o", test_support::ProgramPath(out), "-w", "%{http_code}",
                             "http://[::1]:" + std::to_string(port_) + "/seg1.ts"});
    const std::string cmd = "curl " + std::string(c.range);
    int status = -1;
    const std::string code = test_support::RunProgram("curl", args, &status);
    ASSERT_EQ(status, 0) << cmd;
    EXPECT_EQ(code, c.code) << cmd;
    // curl wrote the body to out, and each case overwrites it.
    std::ifstream in(out, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, Segment().substr(c.from)) << cmd;
  }
}

// A missing or empty header gives 0, and so do the suffix form, non-digits and "x=y=7-". Spaces
// around the number are accepted, a bare "1000" needs no "bytes=", the end is ignored, and values
// past 32 bits are kept.
TEST(GetRangeStartTest, ReadsTheFirstByteOfTheRangeHeader) {
  static const struct {
    const char* value;  // nullptr: no header
    int64_t start;
  } kCases[] = {
      {nullptr, 0},
      {"", 0},
      {"bytes=1000-", 1000},
      {"bytes=0-", 0},
      {"bytes=-500", 0},
      {"bytes= 12 -20", 12},
      {"1000", 1000},
      {"bytes=abc-", 0},
      {"bytes=1000-2000", 1000},
      {"x=y=7-", 0},
      {"bytes=9000000000-", 9000000000},
  };
  for (const auto& c : kCases) {
    http::Request r("GET", "/seg.ts");
    if (c.value) r.AddHeader("range", c.value);
    EXPECT_EQ(HlsServer::GetRangeStart(r), c.start) << (c.value ? c.value : "(none)");
  }
}

}  // namespace
}  // namespace vorn
