#include "streaming/http_streamer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/helpers.h"
#include "http/http_server.h"
#include "http/request.h"
#include "platform/main_loop.h"
#include "streaming/live_client.h"
#include "streaming/range_download.h"
#include "streaming/stream_request.h"
#include "streaming/time_shift.h"

namespace vorn {

TVORN_HttpStreamer::TVORN_HttpStreamer(int32_t APort, std::string ATVName, int32_t AHttpHeader,
                                       TOnGetPath AOnGetPath, const StreamServerShared& shared)
    : TVName(std::move(ATVName)),
      HttpHeader(AHttpHeader),
      OnGetPath(std::move(AOnGetPath)),
      Port(APort),
      shared_(shared),
      ServerSocket(std::make_unique<http::HttpServer>(shared.io)),
      distribution_(shared.io) {
  burst_.SetLimit(kDefaultLiveBurstLimit);
  ServerSocket->SetHandler(
      [this](const http::Request& req, http::Connection& conn, http::Response& resp) {
        return IdHTTPServerCommandGet(req, conn, resp);
      });
  ServerSocket->SetDefaultPort(static_cast<uint16_t>(Port));
  // The clip and the counter are ready before the first request can come:
  // a request served right after activation must not race their setting.
  LoadBeep();
  ServerSocket->Activate();
}

TVORN_HttpStreamer::~TVORN_HttpStreamer() {
  ServerSocket->Deactivate();
  // Handlers that are ending may still hand calls to the main loop; when we
  // are that loop, run them here or the wait would never end.
  while (!ServerSocket->WaitIdle(std::chrono::milliseconds(20))) {
    if (shared_.main_loop.IsMainThread()) shared_.main_loop.PollOnce();
  }
  distribution_.Drain();
  ServerSocket.reset();
}

void TVORN_HttpStreamer::LoadBeep() {
  const std::string path = GetExePath() + "Beep.mp3";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  msBeep.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TVORN_HttpStreamer::SetConnectionLimits(int max_clients,
                                             std::chrono::milliseconds send_timeout) {
  http::HttpServer::Limits limits;
  limits.max_connections = max_clients;
  limits.send_timeout = send_timeout;
  ServerSocket->SetLimits(limits);
  send_timeout_.store(send_timeout);
}

uint16_t TVORN_HttpStreamer::LocalPort() const { return ServerSocket->LocalPort(); }

void TVORN_HttpStreamer::SetLiveStart(bool keyframe_start, size_t burst_limit) {
  std::lock_guard lock(FLiveClientsLock);
  burst_.SetLimit(keyframe_start ? burst_limit : 0);
  burst_.Reset();
}

size_t TVORN_HttpStreamer::LiveClientCount() const {
  std::lock_guard lock(FLiveClientsLock);
  return FLiveClients.size();
}

http::Task<void> TVORN_HttpStreamer::IdHTTPServerCommandGet(const http::Request& ARequestInfo,
                                                            http::Connection& AContext,
                                                            http::Response&) {
  const StreamRequest r = ParseStreamRequest(ARequestInfo.Query(), HttpHeader);
  switch (r.kind) {
    case StreamRequest::Kind::kLive:
      stats_.live_requests.fetch_add(1, std::memory_order_relaxed);
      co_await StreamLive(AContext, r.Format_);
      break;
    case StreamRequest::Kind::kTimeShift:
      stats_.timeshift_requests.fetch_add(1, std::memory_order_relaxed);
      co_await StreamTimeShift(AContext, r.StartTime, r.Format_);
      break;
    case StreamRequest::Kind::kRange: {
      stats_.range_requests.fetch_add(1, std::memory_order_relaxed);
      // Named, not a temporary of the co_await expression: GCC 12 destroys
      // such temporaries twice.
      RangeRequestHeaders headers{ARequestInfo.Method() == "HEAD", ARequestInfo.Header("Range"),
                                  ARequestInfo.Header("If-Range")};
      co_await DownloadRange(AContext, r.StartTime, r.EndTime, r.Format_, std::move(headers));
      break;
    }
  }
}

http::Task<void> TVORN_HttpStreamer::SendHttpHeader(http::Connection& AContext,
                                                    std::optional<int64_t> fs,
                                                    std::string Format_) {
  const std::string head = BuildHttpHeader(HttpHeader, fs, Format_);
  co_await AContext.Write(head);
}

http::Task<void> TVORN_HttpStreamer::CallOnMainThread(std::function<void()> fn) {
  co_await http::CallOn(shared_.main_loop.Context(), std::move(fn));
}

http::Task<std::string> TVORN_HttpStreamer::GetPath(std::string Ext, DateTime DT) {
  std::string APath;
  if (OnGetPath) {
    co_await CallOnMainThread([this, &Ext, DT, &APath] { OnGetPath(this, Ext, DT, APath); });
  }
  co_return APath;
}

// --- Time-shift (time_shift.cc) and range download (range_download.cc) ------

http::Task<void> TVORN_HttpStreamer::StreamTimeShift(http::Connection& AContext,
                                                     std::string StartTime, std::string Format_) {
  co_await StreamTimeShiftImpl(*this, AContext, std::move(StartTime), std::move(Format_));
}

http::Task<void> TVORN_HttpStreamer::DownloadRange(http::Connection& AContext,
                                                   std::string StartTime, std::string EndTime,
                                                   std::string Format_,
                                                   RangeRequestHeaders headers) {
  co_await DownloadRangeImpl(*this, AContext, std::move(StartTime), std::move(EndTime),
                             std::move(Format_), std::move(headers));
}

// --- Live distribution ------------------------------------------------------

http::Task<void> TVORN_HttpStreamer::StreamLive(http::Connection& AContext, std::string Format_) {
  // A live client that falls behind is dropped by its queue's bound.
  AContext.SetSendTimeout(std::chrono::milliseconds(0));
  co_await SendHttpHeader(AContext, std::nullopt, Format_);
  const std::shared_ptr<LiveClient> client = co_await Join(&AContext);
  bool failed = false;
  // Woken by each queued chunk and by the drop; the distribution sets Tag to
  // 0 when it drops this client.
  while (AContext.Tag == 1) {
    size_t offset = 0;
    SharedChunk chunk = client->Pop(&offset);
    if (!chunk) {
      // Closed under us (the server going down): a failed client.
      if (!AContext.Connected()) {
        failed = true;
        break;
      }
      co_await AContext.WaitSignal();
      continue;
    }
    try {
      co_await AContext.Write(chunk->data() + offset, chunk->size() - offset);
    } catch (const std::exception&) {
      failed = true;
      break;
    }
  }
  if (failed) Drop(client);
  co_await RemoveClient(&AContext);
}

http::Task<void> TVORN_HttpStreamer::NotifyClientConnect(http::Connection* AContext) {
  if (!OnClientConnect) co_return;
  co_await CallOnMainThread([this, AContext] {
    if (OnClientConnect) OnClientConnect(AContext, ClientsCounter.load());
  });
}

http::Task<std::shared_ptr<LiveClient>> TVORN_HttpStreamer::Join(http::Connection* AContext) {
  ++ClientsCounter;
  co_await NotifyClientConnect(AContext);
  if (!AContext) co_return nullptr;
  std::lock_guard lock(FLiveClientsLock);
  for (const auto& c : FLiveClients) {
    if (&c->Context() == AContext) co_return c;
  }
  auto client = std::make_shared<LiveClient>(AContext->Share());
  // Under the lock the distribution takes: the kept bytes end where the next
  // chunk begins.
  if (!PushBurst(*client, max_queued_bytes_) &&
      MayAwaitFirstStart(std::chrono::steady_clock::now())) {
    client->SetAwaitingStart(true);
  }
  FLiveClients.push_back(client);
  stats_.live_clients.store(static_cast<int64_t>(FLiveClients.size()), std::memory_order_relaxed);
  AContext->Tag = 1;
  co_return client;
}

http::Task<void> TVORN_HttpStreamer::AddClient(http::Connection* AContext) {
  co_await Join(AContext);
}

http::Task<void> TVORN_HttpStreamer::RemoveClient(http::Connection* AContext) {
  --ClientsCounter;
  co_await NotifyClientConnect(AContext);
  if (!AContext) co_return;
  std::lock_guard lock(FLiveClientsLock);
  for (auto it = FLiveClients.begin(); it != FLiveClients.end(); ++it) {
    if (&(*it)->Context() == AContext) {
      FLiveClients.erase(it);
      stats_.live_clients.store(static_cast<int64_t>(FLiveClients.size()),
                                std::memory_order_relaxed);
      break;
    }
  }
}

void TVORN_HttpStreamer::DropLocked(size_t index) {
  http::Connection& conn = FLiveClients[index]->Context();
  conn.Tag = 0;
  // Closing also ends a write that a stalled client holds up.
  conn.Close();
  FLiveClients.erase(FLiveClients.begin() + static_cast<std::ptrdiff_t>(index));
  stats_.live_clients.store(static_cast<int64_t>(FLiveClients.size()), std::memory_order_relaxed);
}

void TVORN_HttpStreamer::Drop(const std::shared_ptr<LiveClient>& client) {
  std::lock_guard lock(FLiveClientsLock);
  for (size_t i = 0; i < FLiveClients.size(); ++i) {
    if (FLiveClients[i] == client) {
      DropLocked(i);
      return;
    }
  }
  client->Context().Tag = 0;
}

bool TVORN_HttpStreamer::MayAwaitFirstStart(std::chrono::steady_clock::time_point now) const {
  return burst_.AwaitingFirstStart() && now - stream_began_ < kFirstStartWait;
}

bool TVORN_HttpStreamer::PushBurst(LiveClient& client, size_t max_bytes) {
  // A burst past the queue's bound is not given at all.
  const size_t bytes = burst_.Bytes();
  if (bytes == 0 || bytes > max_bytes) return false;
  for (LiveBurst::Slice& s : burst_.Slices()) client.Push(std::move(s.chunk), max_bytes, s.offset);
  return true;
}

void TVORN_HttpStreamer::SendStream2HttpClients(const uint8_t* Buffer, int32_t Count,
                                                ChunkMark Mark) {
  if (Count <= 0) return;
  auto chunk = std::make_shared<const std::vector<uint8_t>>(Buffer, Buffer + Count);
  const auto size = static_cast<size_t>(Count);
  if (pending_bytes_.fetch_add(size) + size > max_queued_bytes_) {
    // The I/O threads are a whole queue behind: every client's stream would
    // pass its bound, so every client is dropped.
    pending_bytes_ -= size;
    DropAll();
    // The kept bytes would miss this chunk.
    distribution_.Post([this] {
      std::lock_guard lock(FLiveClientsLock);
      burst_.Gap();
    });
    return;
  }
  distribution_.Post([this, chunk = std::move(chunk), Mark] {
    pending_bytes_ -= chunk->size();
    Distribute(chunk, Mark);
  });
}

void TVORN_HttpStreamer::Distribute(const SharedChunk& chunk, ChunkMark mark) {
  const size_t max_bytes = max_queued_bytes_;
  std::lock_guard lock(FLiveClientsLock);
  const bool new_start = burst_.Add(chunk, mark);
  const auto now = std::chrono::steady_clock::now();
  if (burst_.StreamBytes() == chunk->size()) stream_began_ = now;
  // Last to first, so that a deletion does not disturb the walk.
  for (size_t i = FLiveClients.size(); i-- > 0;) {
    LiveClient& client = *FLiveClients[i];
    if (client.AwaitingStart() && client.Context().Connected()) {
      // The kept bytes now end with this chunk. Without a start point that
      // can still come, the client starts with this chunk.
      if (!MayAwaitFirstStart(now)) client.SetAwaitingStart(false);
      if (new_start && PushBurst(client, max_bytes)) {
        client.Context().Signal();
        continue;
      }
      if (client.AwaitingStart()) continue;
    }
    const auto result = client.Context().Connected() ? client.Push(chunk, max_bytes)
                                                     : LiveClient::PushResult::kOverflow;
    if (result == LiveClient::PushResult::kOverflow) {
      if (client.Context().Connected()) stats_.dropped.fetch_add(1, std::memory_order_relaxed);
      DropLocked(i);
    } else if (result == LiveClient::PushResult::kFirstQueued) {
      // Its writer may be asleep; one with chunks before this one is not.
      client.Context().Signal();
    }
  }
}

void TVORN_HttpStreamer::DropAll() {
  std::lock_guard lock(FLiveClientsLock);
  stats_.dropped.fetch_add(static_cast<int64_t>(FLiveClients.size()), std::memory_order_relaxed);
  for (size_t i = FLiveClients.size(); i-- > 0;) DropLocked(i);
}

void TVORN_HttpStreamer::RemoveAllClients() {
  // After the run's last chunk, in the distribution's order.
  distribution_.Post([this] {
    std::lock_guard lock(FLiveClientsLock);
    burst_.Reset();
    // Like a client joining between runs, one still waiting gets the next
    // run from its first byte.
    for (const auto& client : FLiveClients) client->SetAwaitingStart(false);
  });
}

}  // namespace vorn
