#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace vorn {

namespace http {
class HttpServer;
class IoPool;
class Request;
class Response;
}  // namespace http

// Publishes one HLS output over HTTP: the playlist the encoder writes, its
// segments (with byte ranges) and the player page of the program folder.
class HlsServer {
 public:
  // Serves on the owner's I/O pool, which must outlive the server.
  explicit HlsServer(http::IoPool& io);
  // Stops listening and waits for the requests being served.
  ~HlsServer();
  HlsServer(const HlsServer&) = delete;
  HlsServer& operator=(const HlsServer&) = delete;

  void SetDefaultPort(uint16_t port);
  // Open connections past max_clients (idle persistent ones included) are
  // refused (0: no cap); an answer whose client accepts no byte for
  // send_timeout is dropped (0: never). Set before Activate.
  void SetConnectionLimits(int max_clients, std::chrono::milliseconds send_timeout);
  // Listens on the port; throws when it cannot be opened. Does nothing when
  // already active, so the first configured output's port wins.
  void Activate();
  bool Active() const;
  uint16_t LocalPort() const;

  // The number of the output whose playlist is served; 0 until one is set.
  std::atomic<int32_t> Tag{0};
  // Requests answered, read without a lock from any thread.
  std::atomic<int64_t> Requests{0};
  // The path of the served playlist; its folder holds the segments. Set
  // from the main thread while requests read it.
  void SetPlaylist(std::string path);
  std::string Playlist() const;

  // The request event: fills the response with the file asked for, or 404.
  void hlsServerCommandGet(const http::Request& ARequestInfo, http::Response& AResponseInfo);
  // The first byte the "Range" header asks for, or 0.
  static int64_t GetRangeStart(const http::Request& ARequestInfo);
  // The file a request name (the path without its leading "/") stands for,
  // or nothing when the name leads out of its folder or nothing is served.
  std::optional<std::string> ResolveFile(const std::string& name) const;

 private:
  // Opens a segment or the playlist asked for by a plain name (no folder
  // part) without resolving every folder of its path again: when the served
  // folder lies apart from the program folder, what the full resolution
  // checks comes down to the file itself (a regular file that is no link and
  // has no execute bit). False when the full resolution has to decide.
  bool OpenQuickly(const std::string& name, std::string& file, unique_fd& fd, int64_t& size) const;
  // Whether folder (absolute, with its trailing separator) and the program
  // folder lie apart, neither inside the other. Where both really lead is
  // looked up again when the folder changes and at least once a second.
  bool ApartFromProgram(const std::string& folder) const;

  std::unique_ptr<http::HttpServer> server_;
  mutable std::mutex playlist_mutex_;
  std::string playlist_;  // guarded by playlist_mutex_
  mutable std::mutex folder_mutex_;
  // The last folder looked up, guarded by folder_mutex_.
  mutable std::string checked_folder_;
  mutable bool checked_apart_ = false;
  mutable std::chrono::steady_clock::time_point checked_at_;
};

// Joins name to base when the name stays inside base: no "..", drive or
// root that would lead out, and no link that resolves outside. Separators
// "/" and "\" both count. Nothing when it would leave.
std::optional<std::string> ContainedPath(const std::string& base, const std::string& name);

// Whether a resolved file may reach a client. Never: a settings file
// (".ini"), a program (an execute permission bit, ".exe", ".dll"), or a file
// inside the program folder other than the player page "Index.html" and its
// script "hls.min.js"; links are judged by where they lead.
bool MayBeServed(const std::string& file);

}  // namespace vorn
