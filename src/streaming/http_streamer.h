#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "http/connection.h"
#include "http/serial_queue.h"
#include "recording/live_sink.h"
#include "streaming/live_burst.h"
#include "streaming/range_download.h"

namespace vorn {

namespace platform {
class MainLoop;
}  // namespace platform

namespace http {
class HttpServer;
class IoPool;
class Request;
class Response;
}  // namespace http

class DaysInUse;
class IndexSearchCache;
class LiveClient;
class TVORN_HttpStreamer;
using SharedChunk = std::shared_ptr<const std::vector<uint8_t>>;

// Supplies the folder (with a trailing separator) that holds the recording
// files and the index for the local date-time DT and the stream format Ext.
using TOnGetPath = std::function<void(TVORN_HttpStreamer* Sender, const std::string& Ext,
                                      DateTime DT, std::string& APath)>;
// Told of a changed stream count; Sender is the live client's connection, or
// nullptr for a time-shift or range stream.
using TOnClientConnect = std::function<void(http::Connection* Sender, int32_t Count)>;

// What the stream servers of a process share, given by their owner, which
// keeps every part alive until the last server is gone.
struct StreamServerShared {
  http::IoPool& io;               // carries the connections and the live fan-out
  platform::MainLoop& main_loop;  // runs OnGetPath and OnClientConnect
  DaysInUse& days_in_use;         // the folders answers read, for retention
  IndexSearchCache& index_cache;  // what earlier index searches learnt
};

// The HTTP stream server of one output: live clients, time-shift playback
// and range downloads, chosen by the request's query. Stream handlers write
// their own response head and body on the connection.
class TVORN_HttpStreamer : public LiveSink {
 public:
  // A live client with more than this queued (about 13 s of a 5 Mbit/s
  // stream) is not keeping up and is dropped.
  static constexpr size_t kDefaultMaxQueuedBytes = 8 * 1024 * 1024;
  // Bytes kept since the last key frame for new live clients (a 10 s GOP at
  // 8 Mbit/s fits).
  static constexpr size_t kDefaultLiveBurstLimit = 16 * 1024 * 1024;
  // How long after a run's first chunk a joining client may wait for the
  // run's first start point (which normally comes within the muxer's
  // delay); an output without one (audio-only MPEG-TS) starts its waiting
  // clients with the next chunk after it.
  static constexpr std::chrono::seconds kFirstStartWait{3};

  // Listens on APort (taken as a 16-bit port number) at once; throws when the
  // port cannot be opened. Loads "Beep.mp3" of the program folder if present.
  TVORN_HttpStreamer(int32_t APort, std::string ATVName, int32_t AHttpHeader, TOnGetPath AOnGetPath,
                     const StreamServerShared& shared);
  // Closes the listening socket and every connection and waits for their
  // handlers to end.
  ~TVORN_HttpStreamer() override;
  TVORN_HttpStreamer(const TVORN_HttpStreamer&) = delete;
  TVORN_HttpStreamer& operator=(const TVORN_HttpStreamer&) = delete;

  std::string TVName;
  int32_t HttpHeader = 0;
  std::vector<uint8_t> msBeep;
  // Ends the time-shift and range loops at their next check.
  std::atomic<bool> ForceClose{false};
  TOnGetPath OnGetPath;
  TOnClientConnect OnClientConnect;
  int32_t Port = 0;
  // Streams in progress: live clients plus time-shift and range streams.
  std::atomic<int32_t> ClientsCounter{0};

  // Operations figures, read without a lock from any thread.
  struct Stats {
    std::atomic<int64_t> live_clients{0};
    // Live clients dropped because they fell too far behind.
    std::atomic<int64_t> dropped{0};
    std::atomic<int64_t> live_requests{0};
    std::atomic<int64_t> timeshift_requests{0};
    std::atomic<int64_t> range_requests{0};
  };
  const Stats& Statistics() const { return stats_; }

  // The request event: parses the query and runs the stream it asks for.
  http::Task<void> IdHTTPServerCommandGet(const http::Request& ARequestInfo,
                                          http::Connection& AContext,
                                          http::Response& AResponseInfo);
  // Writes the stream's response head in one write; fs is the size of the
  // file that follows, when one does.
  http::Task<void> SendHttpHeader(http::Connection& AContext, std::optional<int64_t> fs,
                                  std::string Format_);

  http::Task<void> StreamLive(http::Connection& AContext, std::string Format_);
  http::Task<void> StreamTimeShift(http::Connection& AContext, std::string StartTime,
                                   std::string Format_);
  // headers: HEAD and a Range (with its If-Range) of the request.
  http::Task<void> DownloadRange(http::Connection& AContext, std::string StartTime,
                                 std::string EndTime, std::string Format_,
                                 RangeRequestHeaders headers);

  // Count a stream; with a connection, also list it as a live client.
  http::Task<void> AddClient(http::Connection* AContext);
  http::Task<void> RemoveClient(http::Connection* AContext);

  // On the encoder's thread: copies the chunk once and hands it, with the
  // muxer's mark of its first byte, to an I/O thread, which queues it for
  // every live client; the caller never waits on a client. A client that
  // failed or fell too far behind is dropped.
  void SendStream2HttpClients(const uint8_t* Buffer, int32_t Count, ChunkMark Mark) override;
  // A chunk of a muxer that marks nothing (MPEG-TS).
  void SendStream2HttpClients(const uint8_t* Buffer, int32_t Count) {
    SendStream2HttpClients(Buffer, Count, ChunkMark::kUnmarked);
  }
  // Live clients stay connected across encoder runs; the bytes kept for new
  // clients belong to the run that ended and are dropped.
  void RemoveAllClients() override;

  // Runs fn on the main loop while the calling connection's coroutine waits
  // (no I/O thread is held); rethrows what fn throws.
  http::Task<void> CallOnMainThread(std::function<void()> fn);
  // OnGetPath, called on the main loop; "" when OnGetPath is unset.
  http::Task<std::string> GetPath(std::string Ext, DateTime DT);

  void SetMaxQueuedBytes(size_t bytes) { max_queued_bytes_ = bytes; }
  // Open connections past max_clients are refused (0: no cap); a time-shift
  // or range client that accepts no byte for send_timeout is dropped (0:
  // never). Live clients keep the queue bound instead.
  void SetConnectionLimits(int max_clients, std::chrono::milliseconds send_timeout);
  // The send timeout of time-shift and range answers (0: never).
  std::chrono::milliseconds SendTimeout() const { return send_timeout_.load(); }
  // With keyframe (the default), time-shift playback and range downloads
  // start at the key frame found around the start second's index position
  // (FindKeyframeStart); otherwise exactly at that position.
  void SetArchiveStart(bool keyframe) { archive_keyframe_start_ = keyframe; }
  bool ArchiveKeyframeStart() const { return archive_keyframe_start_; }
  size_t MaxQueuedBytes() const { return max_queued_bytes_; }
  // With keyframe_start, a new live client first receives the output's
  // header (for formats that have one) and its bytes since its last start
  // point (a key frame; in MPEG-TS with the stream's tables before it), kept
  // up to burst_limit bytes; a client joining within a run before the run's
  // first start point waits for it. Otherwise (or without a start point, or
  // when the kept bytes pass the client's queue bound) it starts with the
  // next chunk. Set before the first chunk.
  void SetLiveStart(bool keyframe_start, size_t burst_limit);
  // The owner's parts, for the time-shift and range answers.
  const StreamServerShared& Shared() const { return shared_; }
  // The port actually listened on (differs from Port only for port 0).
  uint16_t LocalPort() const;
  // Entries of the live list.
  size_t LiveClientCount() const;

 private:
  http::Task<std::shared_ptr<LiveClient>> Join(http::Connection* AContext);
  http::Task<void> NotifyClientConnect(http::Connection* AContext);
  void Distribute(const SharedChunk& chunk, ChunkMark mark);
  // Queues the kept bytes for a client; false (nothing queued) when they
  // would pass its queue bound.
  bool PushBurst(LiveClient& client, size_t max_bytes);
  void DropAll();
  void DropLocked(size_t index);
  void Drop(const std::shared_ptr<LiveClient>& client);
  void LoadBeep();

  const StreamServerShared shared_;
  std::unique_ptr<http::HttpServer> ServerSocket;
  std::atomic<std::chrono::milliseconds> send_timeout_{std::chrono::seconds(60)};
  mutable std::mutex FLiveClientsLock;
  std::vector<std::shared_ptr<LiveClient>> FLiveClients;  // guarded by FLiveClientsLock
  LiveBurst burst_;                                       // guarded by FLiveClientsLock
  // When the kept stream's first chunk came.
  std::chrono::steady_clock::time_point stream_began_;  // guarded by FLiveClientsLock
  // Whether a joining client may wait for the stream's first start point.
  bool MayAwaitFirstStart(std::chrono::steady_clock::time_point now) const;
  std::atomic<size_t> max_queued_bytes_{kDefaultMaxQueuedBytes};
  // Chunks on their way from the encoder to the clients' queues, in order.
  http::SerialQueue distribution_;
  std::atomic<size_t> pending_bytes_{0};
  std::atomic<bool> archive_keyframe_start_{true};
  Stats stats_;
};

}  // namespace vorn
