// The operations side of the metrics server: the figures an operator alerts
// on beyond the four original metrics, and the recorded days and ranges of
// output 1.
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/clock.h"
#include "common/helpers.h"
#include "http/connection.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/process_stats.h"
#include "service/ip_recorder.h"
#include "streaming/hls_server.h"
#include "streaming/http_streamer.h"
#include "recording/recorded_ranges.h"

namespace vorn {
namespace {

// When the process statistics cannot be read, known stays false and every other field keeps
// ProcessFigures' defaults.
ProcessFigures ReadProcess() {
  ProcessFigures p;
  platform::ProcessStats s;
  if (!platform::ReadProcessStats(s)) return p;
  p.known = true;
  p.cpu_seconds_total = s.cpu_seconds;
  p.resident_memory_bytes = s.resident_bytes;
  p.open_fds = s.open_fds;
  p.start_time_seconds = s.start_time_seconds;
  return p;
}

// The value of `key` in a query "a=1&b=2", or nothing when it is absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  // Walks the query one pair at a time; for the last pair amp is npos, and substr(0, npos) takes
  // the rest. Example: for key "date", "a=1&date=d" skips "a=1", drops four characters, then
  // returns "d".
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The '=' check stops a longer key that merely starts with `key` (such as "dates=x" for
    // "date") from matching.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
    // A bare key without '=' counts as present with an empty value, which is different from an
    // absent key.
    if (pair == key) return std::string_view();
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

// Called from an HTTP connection's thread while the encoder runs elsewhere, so each atomic is read
// separately: the figures are individual snapshots, not one consistent set.
OperationsValues TIPRecorder::CollectOperations() const {
  OperationsValues v;
  // Only state 1 counts as up; any other value is reported as down.
  v.encoder_up = EncoderState.load() == 1;
  v.encoder_runs_total = EncoderRuns.load(std::memory_order_relaxed);
  v.encoder_last_start_timestamp_seconds = EncoderLastStart.load(std::memory_order_relaxed);
  v.input_last_data_age_seconds = FFEncoder.InputActivity.SecondsSinceData();
  v.input_bitrate_bits_per_second = FFEncoder.InputActivity.BitsPerSecond();
  for (int n = 1; n <= 3; ++n) {
    const TOutPut& o = OutPuts[n];
    // A protocol 3 output never counts as recording, whatever Record_ holds.
    const bool records = o.Protocol != 3 && !o.Record_.empty();
    // An output is reported only if it has an adapter and a codec and is either protocol 1 or
    // recording. Example: protocol 2 with an empty Record_ is skipped.
    if (!adapters_[n] || o.Codec.empty() || (o.Protocol != 1 && !records)) continue;
    OutputOperations out;
    out.output = n;
    out.bytes_total = adapters_[n]->BytesTotal();
    // For outputs without a stream server, the client figures keep their defaults and
    // has_stream_server stays false.
    if (const TVORN_HttpStreamer* server = HttpServer[n].get()) {
      out.has_stream_server = true;
      out.live_clients = server->Statistics().live_clients.load(std::memory_order_relaxed);
      out.live_clients_dropped_total = server->Statistics().dropped.load(std::memory_order_relaxed);
    }
    out.records = records;
    out.recording_write_errors_total = adapters_[n]->WriteErrors();
    out.file_created_timestamp_seconds = adapters_[n]->FileCreatedAt();
    v.outputs.push_back(out);
  }
  v.index_write_errors_total = Index.WriteErrors();
  // Request counts cover all five outputs, three labelled series per existing stream server, even
  // for outputs 4 and 5, which have no adapter.
  for (int n = 1; n <= kOutputs; ++n) {
    const TVORN_HttpStreamer* server = HttpServer[n].get();
    if (server == nullptr) continue;
    const TVORN_HttpStreamer::Stats& s = server->Statistics();
    v.http_requests.push_back({n, "live", s.live_requests.load(std::memory_order_relaxed)});
    v.http_requests.push_back(
        {n, "timeshift", s.timeshift_requests.load(std::memory_order_relaxed)});
    v.http_requests.push_back({n, "range", s.range_requests.load(std::memory_order_relaxed)});
  }
  if (hlsServer && hlsServer->Active()) {
    // The first output of protocol 3 owns the HLS server.
    int owner = 0;
    // The scan runs downward, so the last assignment is the lowest-numbered protocol 3 output.
    // With outputs 2 and 4 on protocol 3, owner ends as 2; it stays 0 if there is none.
    for (int n = kOutputs; n >= 1; --n) {
      if (OutPuts[n].Protocol == 3) owner = n;
    }
    v.http_requests.push_back({owner, "hls", hlsServer->Requests.load(std::memory_order_relaxed)});
  }
  v.process = ReadProcess();
  return v;
}

// The request suspends until the worker thread has filled the response. The captured references
// stay valid because the coroutine awaits the call before it finishes.
http::Task<void> TIPRecorder::IdHTTPMonitoringServerRecordings(const http::Request& ARequestInfo,
                                                               http::Response& AResponseInfo) {
  co_await http::CallOn(recordings_worker_->Context(),
                        [&] { AnswerRecordings(ARequestInfo, AResponseInfo); });
}

void TIPRecorder::AnswerRecordings(const http::Request& ARequestInfo,
                                   http::Response& AResponseInfo) const {
  // The copy taken at creation: an HLS output's template is rewritten by
  // each run on the main thread.
  const std::string& root = paths_->Context().OutPut1Record;
  // The stream servers' way to a day's folder, with output 1's format.
  std::string ext = OutPuts[1].Ext;
  // Drops one leading dot, so ".ts" and "ts" both reach the path builder as "ts".
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  const auto folder_of = [this, &ext](DateTime day) {
    std::string folder;
    paths_->GenerateOutPutFilePath(this, ext, day, folder);
    return folder;
  };
  const std::optional<std::string_view> date = QueryValue(ARequestInfo.Query(), "date");
  AResponseInfo.SetContentType("application/json");
  if (!date) {
    std::vector<std::string> days;
    // With no date given, an empty root yields an empty list, not an error.
    if (!root.empty()) days = ListRecordedDays(folder_of, Now_(), kRecordedDaysLookBack);
    AResponseInfo.SetText(RecordedDaysJson(days));
    return;
  }
  // A malformed date is answered with 400 before any file is touched.
  const std::optional<DateTime> day = ParseRecordingDate(*date);
  if (!day) {
    AResponseInfo.SetStatus(400);
    AResponseInfo.SetText("{\"error\":\"date must be YYYY-MM-DD\"}");
    return;
  }
  // "index.txt" is appended directly to the folder, so the generated folder must end in a
  // separator.
  const std::string index = root.empty() ? std::string() : folder_of(*day) + "index.txt";
  std::error_code ec;
  std::ifstream in;
  // Errors go to ec instead of throwing; a missing or non-regular file and an empty root all end
  // in the 404 below.
  if (!index.empty() && std::filesystem::is_regular_file(index, ec)) {
    in.open(index, std::ios::binary);
  }
  if (!in.is_open()) {
    AResponseInfo.SetStatus(404);
    AResponseInfo.SetText("{\"error\":\"no index for that day\"}");
    return;
  }
  // Read in one piece: a day's index is about 2 MB.
  std::string text(static_cast<size_t>(std::filesystem::file_size(index, ec)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the string to the bytes actually read, in case the file is shorter than the size
  // taken.
  text.resize(static_cast<size_t>(in.gcount()));
  // The raw query text, not the parsed day, is what the JSON echoes back.
  AResponseInfo.SetText(RecordedDayJson(*date, ReadRecordedDay(text)));
}

}  // namespace vorn
