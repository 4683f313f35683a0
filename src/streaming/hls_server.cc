#include "streaming/hls_server.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "common/helpers.h"
#include "http/http_server.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/file_system.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text from the last "." of the last path component ("" without one).
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

bool HasDrive(const std::string& name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool IsWithin(const fs::path& base, const fs::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // the trailing "" of "dir/"
    if (q == p.end() || *b != *q) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The only files of the program folder a client may fetch: the player page
// and its script.
constexpr const char* kProgramFilesServed[] = {"Index.html", "hls.min.js"};

bool HasRefusedExtension(const fs::path& p) {
  const std::string ext = LowerAscii(p.extension().string());
  return ext == ".ini" || ext == ".exe" || ext == ".dll";
}

// How long a folder's place beside the program folder is taken as known.
constexpr auto kFolderRecheck = std::chrono::seconds(1);

}  // namespace

bool MayBeServed(const std::string& file) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec) return false;
  // Settings (the channel files hold input URLs with their credentials) and
  // programs, under their own name or a link's.
  if (HasRefusedExtension(file) || HasRefusedExtension(real)) return false;
  constexpr fs::perms kExec =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const fs::file_status status = fs::status(real, ec);
  if (ec || (status.permissions() & kExec) != fs::perms::none) return false;
  // The program folder without its trailing separator.
  const fs::path program =
      fs::weakly_canonical(fs::absolute(fs::path(GetExePath()).parent_path(), ec), ec);
  if (ec) return false;
  if (!IsWithin(program, real)) return true;
  const fs::path inside = real.lexically_relative(program);
  for (const char* name : kProgramFilesServed) {
    if (inside == name) return true;
  }
  return false;
}

std::optional<std::string> ContainedPath(const std::string& base, const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || HasDrive(name)) return std::nullopt;
  int depth = 0;
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", begin), name.size());
    const std::string part = name.substr(begin, end - begin);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    begin = end + 1;
  }
  const std::string joined = IncludeTrailingPathDelimiter(base) + name;
  // Links may still point elsewhere: compare where both really lead.
  std::error_code ec;
  const fs::path real_base = fs::weakly_canonical(fs::absolute(base, ec), ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::weakly_canonical(fs::absolute(joined, ec), ec);
  if (ec || !IsWithin(real_base, real)) return std::nullopt;
  return joined;
}

HlsServer::HlsServer(http::IoPool& io) : server_(std::make_unique<http::HttpServer>(io)) {
  server_->SetHandler([this](const http::Request& req, http::Connection&,
                             http::Response& resp) -> http::Task<void> {
    hlsServerCommandGet(req, resp);
    co_return;
  });
  SetConnectionLimits(0, std::chrono::milliseconds(0));
}

HlsServer::~HlsServer() {
  // Requests read the playlist: they must be over before it goes.
  server_.reset();
}

void HlsServer::SetDefaultPort(uint16_t port) { server_->SetDefaultPort(port); }

void HlsServer::SetConnectionLimits(int max_clients, std::chrono::milliseconds send_timeout) {
  http::HttpServer::Limits limits;
  // Players fetch a playlist and segments every few seconds: one connection
  // serves them all.
  limits.keep_alive = true;
  limits.max_connections = max_clients;
  limits.send_timeout = send_timeout;
  server_->SetLimits(limits);
}
void HlsServer::Activate() { server_->Activate(); }
bool HlsServer::Active() const { return server_->Active(); }
uint16_t HlsServer::LocalPort() const { return server_->LocalPort(); }

void HlsServer::SetPlaylist(std::string path) {
  std::lock_guard lock(playlist_mutex_);
  playlist_ = std::move(path);
}

std::string HlsServer::Playlist() const {
  std::lock_guard lock(playlist_mutex_);
  return playlist_;
}

std::optional<std::string> HlsServer::ResolveFile(const std::string& name) const {
  if (LowerAscii(name) == "index.html") return GetExePath() + "Index.html";
  const std::string ext = Extension(name);
  if (ext == ".m3u8" || ext == ".ts") {
    const std::string playlist = Playlist();
    // Nothing is served before the encoder configured an HLS output.
    if (Tag == 0 || playlist.empty()) return std::nullopt;
    if (ext == ".m3u8") return playlist;
    return ContainedPath(ExtractFilePath(playlist), name);
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return ContainedPath(cwd.string(), name);
}

bool HlsServer::ApartFromProgram(const std::string& folder) const {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(folder_mutex_);
    if (folder == checked_folder_ && now - checked_at_ < kFolderRecheck) return checked_apart_;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  bool apart = !ec;
  if (apart) {
    const fs::path program =
        fs::weakly_canonical(fs::absolute(fs::path(GetExePath()).parent_path(), ec), ec);
    apart = !ec && !IsWithin(program, real) && !IsWithin(real, program);
  }
  std::lock_guard lock(folder_mutex_);
  checked_folder_ = folder;
  checked_apart_ = apart;
  checked_at_ = now;
  return apart;
}

bool HlsServer::OpenQuickly(const std::string& name, std::string& file, unique_fd& fd,
                            int64_t& size) const {
  if (name.find_first_of("/\\") != std::string::npos || HasDrive(name)) return false;
  const std::string ext = Extension(name);
  if (ext != ".m3u8" && ext != ".ts") return false;
  const std::string playlist = Playlist();
  if (Tag == 0 || playlist.empty()) return false;
  const std::string folder = ExtractFilePath(playlist);
  if (folder.empty() || folder[0] != '/') return false;
  file = ext == ".m3u8" ? playlist : folder + name;
  // The playlist's own name may be anything (a segment's ends in ".ts").
  // Judged on the text, stricter than the full check (".ini" alone counts):
  // a doubtful name goes the full way.
  const std::string file_ext = LowerAscii(Extension(file));
  if (file_ext == ".ini" || file_ext == ".exe" || file_ext == ".dll" || !ApartFromProgram(folder)) {
    return false;
  }
  // A link, a named pipe or an executable is left to the full check.
  unique_fd opened(platform::OpenPlainFileForReading(file, &size));
  if (!opened) return false;
  fd = std::move(opened);
  return true;
}

int64_t HlsServer::GetRangeStart(const http::Request& ARequestInfo) {
  std::string v = ARequestInfo.Header("Range");
  if (v.empty()) return 0;
  const size_t eq = v.find('=');
  if (eq != std::string::npos) v.erase(0, eq + 1);
  const size_t dash = v.find('-');
  if (dash != std::string::npos) v.erase(dash);
  if (v.empty()) return 0;
  return StrToInt64Def(Trim(v), 0);
}

void HlsServer::hlsServerCommandGet(const http::Request& ARequestInfo,
                                    http::Response& AResponseInfo) {
  Requests.fetch_add(1, std::memory_order_relaxed);
  const std::string name = ARequestInfo.Path().substr(ARequestInfo.Path().empty() ? 0 : 1);
  std::string quick_file;
  unique_fd fd;
  int64_t size = 0;
  const bool quick = OpenQuickly(name, quick_file, fd, size);
  const std::optional<std::string> file = quick ? quick_file : ResolveFile(name);
  std::error_code ec;
  if (!quick && (!file || !fs::is_regular_file(*file, ec) || !MayBeServed(*file))) {
    AResponseInfo.SetStatus(404);
    AResponseInfo.SetText("File not found");
    return;
  }
  if (EndsWith(*file, ".m3u8")) {
    AResponseInfo.SetContentType("application/vnd.apple.mpegurl");
  } else if (EndsWith(*file, ".ts")) {
    AResponseInfo.SetContentType("video/mp2t");
  } else {
    AResponseInfo.SetContentType("text/html");
  }
  AResponseInfo.SetHeader("Access-Control-Allow-Origin", "*");
  AResponseInfo.SetHeader("Pragma", "no-cache");
  AResponseInfo.SetHeader("Expires", "0");
  AResponseInfo.SetCacheControl("no-cache");

  const int64_t start = GetRangeStart(ARequestInfo);
  if (start > 0 && EndsWith(*file, ".ts")) {
    if (!quick) size = static_cast<int64_t>(fs::file_size(*file, ec));
    if (ec) {
      throw std::runtime_error("Cannot read the size of " + fs::path(*file).filename().string() +
                               ": " + ec.message());
    }
    if (start >= size) {
      // Nothing left to send from there: say what the segment holds.
      AResponseInfo.SetStatus(416);
      AResponseInfo.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      AResponseInfo.SetText("");
      return;
    }
    AResponseInfo.SetFileRange(*file, start, size - 1, size);
    if (quick) AResponseInfo.SetOpenedFile(std::move(fd), size);
    return;
  }
  // The player page is shown, not saved: as an attachment the browser would
  // download it instead of playing the channel. (A quick file is a segment
  // or the playlist, outside the program folder.)
  const bool player_page = !quick && LowerAscii(ExtractFileName(*file)) == "index.html" &&
                           *file == GetExePath() + "Index.html";
  AResponseInfo.ServeFile(*file, player_page);
  if (quick) AResponseInfo.SetOpenedFile(std::move(fd), size);
}

}  // namespace vorn
