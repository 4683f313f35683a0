/*
 * Runs one channel as a service. ServiceCreate reads the channel's ini file and the common config,
 * then builds, in this order, the stream servers, the recording adapters of outputs 1 to 3,
 * retention, the metrics server and the media library. Timer1 supervises the encoder through
 * EncoderState: 0 starts a run, 1 marks one under way, and 2 (set on termination or when the
 * primary adapter ends a run) clears its tasks. Encoder output for outputs 1 to 3 flows through
 * MAA, MAA2 and MAA3 into adapters_[n], each built with its output's stream server and the
 * recording paths.
 */
#include "service/ip_recorder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/helpers.h"
#include "common/log_event.h"
#include "common/redact.h"
#include "http/http_server.h"
#include "http/io_pool.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/file_system.h"
#include "recording/input_counter.h"
#include "recording/metrics_body.h"
#include "recording/recorded_ranges.h"
#include "service/channel_names.h"
#include "service/encoder_options.h"
#include "service/libav_path.h"
#include "streaming/hls_server.h"
#include "streaming/http_streamer.h"

namespace vorn {

// The destructor clears this only while it still points at this instance.
TIPRecorder* IPRecorder = nullptr;

namespace {

constexpr int32_t kReadTimeoutMs = 10000;
// Given to the probe as MaxAnalyzeDuration before each run's stream info is read.
constexpr int64_t kMaxAnalyzeDuration = 2000000;  // two seconds, in microseconds

// A port number as a server binds it: 1 to 65535. Anything else is a
// configuration error, never a number cut to 16 bits (70000 would listen on
// 4464).
uint16_t StreamPort(const std::string& text) {
  const int32_t port = StrToInt(text);
  if (port < 1 || port > 65535) {
    throw std::out_of_range("port " + text + " is outside 1..65535");
  }
  return static_cast<uint16_t>(port);
}

// Maps an output's Ext key: 0 gives ".mpg", 1 gives ".ts" and 2 gives ".mp4"; any other number
// gives an empty extension.
const char* ExtOf(int32_t code) {
  switch (code) {
    case 0:
      return ".mpg";
    case 1:
      return ".ts";
    case 2:
      return ".mp4";
    default:
      return "";
  }
}

}  // namespace

// The encoder posts its work onto the main loop through the function it is given. FFEncoder is a
// reference to that same encoder, so it must not be used once encoder_ is reset.
TIPRecorder::TIPRecorder(std::vector<std::string> args, platform::MainLoop& main_loop)
    : main_loop_(main_loop),
      encoder_(std::make_unique<media::TFFEncoder>(
          [&main_loop](std::function<void()> fn) { main_loop.Post(std::move(fn)); })),
      FFEncoder(*encoder_),
      Timer1(std::chrono::milliseconds(1000)),
      args_(std::move(args)) {
  BindComponents();
}

TIPRecorder::~TIPRecorder() {
  Timer1.SetEnabled(false);
  // The worker thread calls into the adapters, the index and the stream
  // servers: it has to end before any of them goes.
  encoder_.reset();
  // Retention holds references to paths_ and days_in_use_, so it goes here, before the members'
  // own destruction.
  retention_.reset();
  for (auto& server : HttpServer) server.reset();
  hlsServer.reset();
  IdHTTPMonitoringServer.reset();
  recordings_worker_.reset();
  // Every server, its connections and its queued chunks are gone: the I/O
  // threads have nothing left to serve and are joined.
  io_pool_.reset();
  // The index is given to the primary adapter, and it is closed only once the encoder, whose
  // writes reach it, is gone. ServiceStop may already have closed it.
  Index.CloseIndex();
  if (IPRecorder == this) IPRecorder = nullptr;
}

void TIPRecorder::BindComponents() {
  FFEncoder.ProgressInterval = 1000;
  FFEncoder.OnBeforeFindStreamInfo = [this](media::TFFEncoder*, media::TProbeSettings& probe) {
    FFEncoderBeforeFindStreamInfo(probe);
  };
  FFEncoder.OnStart = [this](media::TFFEncoder*, int32_t task) { FFEncoderStart(task); };
  FFEncoder.OnProgress = [this](media::TFFEncoder*, const media::TProgressInfo& info) {
    FFEncoderProgress(info);
  };
  FFEncoder.OnTerminate = [this](media::TFFEncoder*, const media::TTerminateInfo& info) {
    FFEncoderTerminate(info);
  };
  // Each adapter's callbacks capture its number n, so events from MAA, MAA2 and MAA3 reach
  // adapters_[1], [2] and [3]. Reads and seeks from all three go to OutputAdapter's static
  // functions.
  media::TMemoryAccessAdapter* adapters[] = {&MAA, &MAA2, &MAA3};
  for (int n = 1; n <= 3; ++n) {
    media::TMemoryAccessAdapter& a = *adapters[n - 1];
    a.TriggerEventInMainThread = false;
    a.OnOpen = [this, n](media::TMemoryAccessAdapter*, void*, const std::string&, int32_t) {
      return MAAOpen(n);
    };
    a.OnWrite = [this, n](media::TMemoryAccessAdapter* sender, const uint8_t* buf, int32_t count) {
      return MAAWrite(n, buf, count, sender->WriteMark());
    };
    a.OnRead = [](media::TMemoryAccessAdapter*, uint8_t* buf, int32_t count) {
      return OutputAdapter::Read(buf, count);
    };
    a.OnSeek = [](media::TMemoryAccessAdapter*, int64_t offset, int32_t origin) {
      return OutputAdapter::Seek(offset, origin);
    };
    a.OnClose = [this, n](media::TMemoryAccessAdapter*) { MAAClose(n); };
  }
  Timer1.SetOnTimer([this] { Timer1Timer(); });
}

media::TMemoryAccessAdapter* TIPRecorder::AdapterOf(int n) { return OutPuts[n].MAA; }

http::IoPool& TIPRecorder::HttpIo() {
  // Made by the first server that needs it and shared by the stream, HLS and metrics servers; when
  // none is configured, no pool is made.
  if (!io_pool_) io_pool_ = std::make_unique<http::IoPool>();
  return *io_pool_;
}

// ---------------------------------------------------------------- creation

void TIPRecorder::ServiceCreate() {
  // Tied before the outputs are read, since AddOutputs reaches the adapters through
  // OutPuts[n].MAA.
  OutPuts[1].MAA = &MAA;
  OutPuts[2].MAA = &MAA2;
  OutPuts[3].MAA = &MAA3;

  const ChannelNames names = DeriveChannelNames(args_);
  MySec = names.MySec;
  MySRV = names.MySRV;
  display_name_ = names.DisplayName;
  SetEventSource(display_name_);
  // An empty service name passes this check, since IsValidServiceName accepts it.
  if (!IsValidServiceName(MySRV)) {
    throw std::runtime_error("The service name \"" + MySRV +
                             "\" is not a valid identifier: use letters, digits and \"_\"");
  }

  // MySec may hold blanks: channel "News HD" reads "Services" + delimiter + "News HD.ini" under
  // the program's folder.
  const std::string channel_file =
      GetExePath() + "Services" + platform::kPathDelim + MySec + ".ini";
  IniFile Ini;
  Ini.LoadFromFile(channel_file);
  CommonIni.LoadFromFile(GetTConfigPath());
  // A missing file loads no sections, so this check catches it as well as an empty file.
  if (Ini.Sections().empty()) {
    throw std::runtime_error("The channel file " + channel_file + " is missing or has no section");
  }

  TVName = MySRV;
  FInput = Ini.ReadString(MySec, "Input", "");
  HMMode = CommonIni.ReadString("Common", "Split", "H");

  live_queue_limit_ = Ini.ReadInteger(MySec, "LiveQueueLimit", kDefaultLiveQueueLimit);
  live_burst_limit_ = Ini.ReadInteger(MySec, "LiveBurstLimit", kDefaultLiveBurstLimit);
  // Any value other than "next" keeps the keyframe start, just as any value other than "exact"
  // does for the archive.
  live_start_keyframe_ = Ini.ReadString(MySec, "LiveStart", "keyframe") != "next";
  archive_start_keyframe_ = Ini.ReadString(MySec, "ArchiveStart", "keyframe") != "exact";
  // Negative days or space are clamped to 0, which turns that rule off.
  retention_settings_.KeepDays = std::max(0, Ini.ReadInteger(MySec, "KeepDays", 0));
  retention_settings_.MinFreeSpace = std::max(0, Ini.ReadInteger(MySec, "MinFreeSpace", 0));
  max_clients_ = Ini.ReadInteger(MySec, "MaxClients", kDefaultMaxClients);
  send_timeout_s_ = Ini.ReadInteger(MySec, "SendTimeout", kDefaultSendTimeout);
  ReadOutputs(Ini);
  // The adapters need the stream servers; the metrics server reads the
  // adapters from its first request on, so it comes after them.
  CreateAdapters();
  // Needs paths_, which CreateAdapters makes.
  CreateRetention();
  // The same key is read both as the port and as text, so an out-of-range port is logged as it was
  // written.
  StartMetricsServer(Ini.ReadInteger(MySec, "Monitoring", 0),
                     Ini.ReadString(MySec, "Monitoring", ""));
  LoadLibraries();
  FFEncoder.register_memory_protocol(false);
  Timer1.SetEnabled(true);
}

void TIPRecorder::ReadOutputs(const IniFile& Ini) {
  // Output n reads the section named by its number, which also becomes its CodecID.
  for (int n = 1; n <= kOutputs; ++n) {
    const std::string section = std::to_string(n);
    TOutPut& o = OutPuts[n];
    o.Protocol = Ini.ReadInteger(section, "Protocol", 0);
    o.Stream = Ini.ReadString(section, "Stream", "");
    o.Ext = ExtOf(Ini.ReadInteger(section, "Ext", 0));
    o.Record_ = Ini.ReadString(section, "Record", "");
    o.Codec = Ini.ReadString(section, "Codec", "");
    o.CodecID = section;
    // Each protocol-1 output gets a streamer of its own, while protocol-3 outputs share one HLS
    // server.
    if (o.Protocol == 1) CreateStreamServer(n);
    if (o.Protocol == 3) StartHlsServer(n);
    // Outputs 4 and 5 have no adapter: they cannot stream live or record.
    if (n > 3 && !o.Codec.empty() && (o.Protocol == 1 || (o.Protocol != 3 && !o.Record_.empty()))) {
      LogEvent("Output " + section +
                   " cannot be streamed live or recorded (only outputs 1 to 3 can); it is not "
                   "given to the encoder",
               kEventError);
    }
  }
}

void TIPRecorder::CreateStreamServer(int n) {
  const TOutPut& o = OutPuts[n];
  try {
    std::string p = o.Stream;
    if (Contains(p, ":")) GetSubStr(p, ":");
    HttpServer[n] = std::make_unique<TVORN_HttpStreamer>(
        StreamPort(p), TVName, 0,
        [this](TVORN_HttpStreamer*, const std::string& Ext, DateTime DT, std::string& APath) {
          // The streamer finds archived files through the same path generator the recording
          // adapters use.
          GenerateOutPutFilePath(Ext, DT, APath);
        },
        StreamServerShared{HttpIo(), main_loop_, days_in_use_, index_cache_});
    HttpServer[n]->OnClientConnect = nullptr;
    // Negative client and timeout settings are clamped to 0 before they reach the streamer.
    HttpServer[n]->SetConnectionLimits(std::max(0, max_clients_),
                                       std::chrono::seconds(std::max(0, send_timeout_s_)));
    // A queue limit of 0 or less leaves the streamer's own limit in place.
    if (live_queue_limit_ > 0) {
      HttpServer[n]->SetMaxQueuedBytes(static_cast<size_t>(live_queue_limit_));
    }
    HttpServer[n]->SetLiveStart(live_start_keyframe_,
                                static_cast<size_t>(std::max(0, live_burst_limit_)));
    HttpServer[n]->SetArchiveStart(archive_start_keyframe_);
  } catch (const std::exception&) {
    LogEvent("Can not open Port:" + o.Stream + "  on codecID " + std::to_string(n), kEventError);
    TerminateProcessUnormally();
  }
}

void TIPRecorder::StartHlsServer(int n) {
  const TOutPut& o = OutPuts[n];
  try {
    // Every output's port is checked, also when the server already listens.
    const uint16_t port = StreamPort(o.Stream);
    if (hlsServer && hlsServer->Active()) return;  // the first output of protocol 3 owns it
    // When the server exists but is not active, it is reused and given this output's port.
    if (!hlsServer) hlsServer = std::make_unique<HlsServer>(HttpIo());
    hlsServer->SetDefaultPort(port);
    hlsServer->SetConnectionLimits(std::max(0, max_clients_),
                                   std::chrono::seconds(std::max(0, send_timeout_s_)));
    hlsServer->Activate();
  } catch (const std::exception&) {
    LogEvent("Can not open Port:" + o.Stream + "  on codecID " + std::to_string(n), kEventError);
    TerminateProcessUnormally();
  }
}

void TIPRecorder::StartMetricsServer(int32_t port, const std::string& written) {
  // A value of 0, which is also the value when the key is missing, means no metrics server.
  if (port == 0) return;
  if (port < 0 || port > 65535) {
    LogEvent("Can not open port:" + written + " as monitoring!", kEventError);
    return;
  }
  const auto port16 = static_cast<uint16_t>(port);
  if (!recordings_worker_) recordings_worker_ = std::make_unique<WorkerThread>();
  IdHTTPMonitoringServer = std::make_unique<http::HttpServer>(HttpIo());
  IdHTTPMonitoringServer->SetDefaultPort(port16);
  http::HttpServer::Limits limits;
  limits.keep_alive = true;  // scrapers come back every few seconds
  limits.max_connections = kMetricsMaxClients;
  IdHTTPMonitoringServer->SetLimits(limits);
  IdHTTPMonitoringServer->SetHandler([this](const http::Request& req, http::Connection&,
                                            http::Response& resp) -> http::Task<void> {
    // The recordings path is answered by a coroutine. Every other path goes to the synchronous
    // handler, which answers 404 for anything but the metrics path.
    if (req.Path() == kRecordingsPath) {
      co_await IdHTTPMonitoringServerRecordings(req, resp);
      co_return;
    }
    IdHTTPMonitoringServerCommandGet(req, resp);
    co_return;
  });
  try {
    IdHTTPMonitoringServer->Activate();
  } catch (const std::exception&) {
    // A monitoring port that cannot be opened is logged and dropped; unlike a stream port, it does
    // not mark the process for an abnormal exit.
    IdHTTPMonitoringServer.reset();
    LogEvent("Can not open port:" + std::to_string(port16) + " as monitoring!", kEventError);
  }
}

void TIPRecorder::CreateAdapters() {
  RecordingPathContext ctx;
  ctx.TVName = TVName;
  // The daily folder template, "yyyymmdd" when the common config has none.
  ctx.DailyFolder = CommonIni.ReadString("Common", "DailyFolder", "yyyymmdd");
  ctx.OutPut1Record = OutPuts[1].Record_;
  paths_ = std::make_unique<RecordingPaths>(std::move(ctx));
  for (int n = 1; n <= 3; ++n) {
    // Adapters exist for outputs 1 to 3 whether they are configured or not; HttpServer[n] is null
    // for an output that is not protocol 1.
    adapters_[n] =
        std::make_unique<OutputAdapter>(OutPuts[n], HttpServer[n].get(), *paths_, HMMode);
  }
  PrimaryOutputHooks hooks;
  hooks.index = &Index;
  hooks.Rec_Counter = &Rec_Counter;
  // Every output's server slot is passed in output order, null ones included.
  for (int n = 1; n <= kOutputs; ++n) hooks.sinks.push_back(HttpServer[n].get());
  // State 2 makes the next tick clear the encoder's tasks.
  hooks.OnRunEnded = [this] { EncoderState.store(2); };
  adapters_[1]->MakePrimary(std::move(hooks));
}

void TIPRecorder::CreateRetention() {
  std::vector<RetainedOutput> recorded;
  for (int n = 1; n <= 3; ++n) {
    const TOutPut& o = OutPuts[n];
    // Only recorded outputs of protocol 0 or 1 among outputs 1 to 3 are retained; HLS outputs are
    // left alone. Retention is still made, and given to all three adapters, even when its settings
    // turn it off.
    if ((o.Protocol == 0 || o.Protocol == 1) && !o.Record_.empty()) {
      recorded.push_back(RetainedOutput{n, o.Record_, o.CodecID});
    }
  }
  retention_ =
      std::make_unique<Retention>(retention_settings_, std::move(recorded), *paths_, days_in_use_);
  for (int n = 1; n <= 3; ++n) adapters_[n]->SetSpaceKeeper(retention_.get());
}

void TIPRecorder::LoadLibraries() {
  // Any error while loading counts as a failed load, without a message of
  // its own.
  bool loaded = false;
  try {
    loaded = FFEncoder.LoadAVLib(GetLibAVPath());
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) {
    LogEvent("LibAV initialization error!", kEventError);
    TerminateProcessUnormally();
  }
}

// ------------------------------------------------------- start and stop

void TIPRecorder::ServiceStart(bool& Started) {
  // Retention works on a thread of its own, never the encoder's or the main
  // loop's.
  if (retention_) retention_->Start();
  Started = true;
}

void TIPRecorder::ServiceStop(bool& Stopped) {
  LogEvent("stopped by user", kEventInformation);
  Index.CloseIndex();
  Stopped = true;
}

void TIPRecorder::TerminateProcessUnormally() {
  // Only records the abnormal stop and exit code 1; callers carry on with whatever follows the
  // call.
  abnormal_stop_ = true;
  ProcessExitCode() = 1;
}

// ------------------------------------------------------------ supervision

void TIPRecorder::Timer1Timer() {
  Timer1.SetEnabled(false);
  // Whatever happens in the tick, supervision goes on: the timer is armed
  // again before an error leaves for the event log.
  struct Rearm {
    platform::MainTimer& timer;
    ~Rearm() { timer.SetEnabled(true); }
  } rearm{Timer1};
  // 0 starts a run and 1 leaves a run alone. 2 clears the tasks and returns to 0 only once none
  // remain; otherwise the next tick clears them again.
  switch (EncoderState.load()) {
    case 0:
      if (StartEncoder()) {
        EncoderState = 1;
        EncoderRuns.fetch_add(1, std::memory_order_relaxed);
        EncoderLastStart.store(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count(),
            std::memory_order_relaxed);
        LogEvent("started", kEventInformation);
      } else {
        LogEvent(FFEncoder.LastErrMsg(), kEventError);
      }
      break;
    case 2:
      FFEncoder.ClearTasks();
      if (FFEncoder.TasksCount() == 0) EncoderState = 0;
      break;
    default:
      break;
  }
}

bool TIPRecorder::StartEncoder() {
  // A task left behind by a start that failed after it was added would
  // otherwise sit beside the new one as task 0.
  if (FFEncoder.TasksCount() > 0 && !FFEncoder.Working()) FFEncoder.ClearTasks();

  media::TInputOptions input;
  input.Options = BuildInputOptions(FInput);
  FFEncoder.ReadTimeout = kReadTimeoutMs;
  LogEvent("Openning " + FInput, kEventInformation);
  const int32_t LIndex = FFEncoder.AddTask(FInput, input);
  // A negative index means the input could not be added.
  if (LIndex < 0) return false;

  const media::InputInfo& in = FFEncoder.Decoders(LIndex, 0);
  // These are the first video and audio stream ids; a negative one drops that stream's -streamid
  // option.
  AddOutputs(LIndex, in.FirstVideoStreamId, in.FirstAudioStreamId);
  // A start that fails leaves no run behind: the caller logs the encoder's
  // error and the next tick tries again.
  if (!FFEncoder.Start(1)) return false;
  return true;
}

void TIPRecorder::AddOutputs(int32_t LIndex, int V, int A) {
  for (int n = 1; n <= kOutputs; ++n) {
    TOutPut& o = OutPuts[n];
    if (o.Codec.empty()) continue;
    const bool has_adapter = n <= 3;
    // The text is "CodecID;Ext": output 2 with Ext 1 gives "2;.ts".
    const std::string private_text = o.CodecID + ";" + o.Ext;
    // A non-empty Stream sets a live output chosen by protocol; protocol 1 on outputs 4 and 5, and
    // unknown protocols, add nothing.
    if (!o.Stream.empty()) {
      media::TOutputOptions options;
      options.Options = BuildStreamOutputOptions(o.Codec, V, A, TVName);
      switch (o.Protocol) {
        case 0:
          SetOutputChecked(n, FFEncoder.SetOutput(LIndex, "udp://" + o.Stream, options));
          break;
        case 1:
          if (has_adapter) {
            SetOutputChecked(
                n, FFEncoder.SetOutput(LIndex, AdapterOf(n)->Stream(), private_text, options));
          }
          break;
        case 3: {
          // With several HLS outputs, the last one in output order sets the tag and the playlist.
          if (hlsServer) hlsServer->Tag = n;
          // Record_ is rewritten in place, and its tokens are gone after the first run, so later
          // runs leave it unchanged: "D:/hls/#TVName/#CodecID/index.m3u8" with channel "News" on
          // output 3 becomes "D:/hls/News/3/index.m3u8".
          o.Record_ = ExpandHlsPath(o.Record_, MySec, o.CodecID);
          const std::string folder = ExtractFilePath(o.Record_);
          // This create_directories overload throws on failure; the Rearm in Timer1Timer keeps
          // supervision going.
          if (!folder.empty()) std::filesystem::create_directories(folder);
          if (hlsServer) hlsServer->SetPlaylist(o.Record_);
          SetOutputChecked(n, FFEncoder.SetOutput(LIndex, o.Record_, options));
          break;
        }
        default:
          break;
      }
    }
    // Recording goes through the same adapter stream as live streaming, so a protocol-1 output
    // with a Record template is set twice, once for each.
    if (has_adapter && o.Protocol != 3 && !o.Record_.empty() && o.FS == nullptr) {
      media::TOutputOptions options;
      options.Options = o.Codec;
      SetOutputChecked(n,
                       FFEncoder.SetOutput(LIndex, AdapterOf(n)->Stream(), private_text, options));
    }
  }
}

void TIPRecorder::SetOutputChecked(int n, bool ok) {
  // The run starts whatever the outputs did, but a misconfigured output must
  // not vanish silently.
  if (!ok) {
    LogEvent("Output " + std::to_string(n) + ": " + FFEncoder.LastErrMsg(), kEventError);
  }
}

// --------------------------------------------------------- encoder events

void TIPRecorder::FFEncoderBeforeFindStreamInfo(media::TProbeSettings& AProbe) {
  AProbe.MaxAnalyzeDuration = kMaxAnalyzeDuration;
}

// Each notice reaches the manager's mail slot as the service name, ":", the redacted status and
// CRLF.
void TIPRecorder::Notify(const std::string& status) {
  // An end reason may quote the input URL: its secrets stay here.
  MailSlot.SendMessage(kManagerComputer, kManagerMailBox,
                       MySRV + ":" + RedactSecrets(status) + "\r\n");
}

void TIPRecorder::FFEncoderStart(int32_t /*ATaskIndex*/) { Notify("Started"); }

void TIPRecorder::FFEncoderProgress(const media::TProgressInfo& AProgressInfo) {
  Notify(FormatBitRate(AProgressInfo.BitRate));
}

void TIPRecorder::FFEncoderTerminate(const media::TTerminateInfo& ATerminateInfo) {
  LogEvent("Encoder terminated!\r\n" + ATerminateInfo.ExceptionMsg, kEventError);
  Notify(ATerminateInfo.ExceptionMsg);
  // The next tick clears the ended run's tasks, so a later tick can start a new run.
  EncoderState = 2;
}

// --------------------------------------------------------------- adapters

bool TIPRecorder::MAAOpen(int n) { return adapters_[n]->Open(); }

int32_t TIPRecorder::MAAWrite(int n, const uint8_t* Buffer, int32_t Count, ChunkMark mark) {
  return adapters_[n]->Write(Buffer, Count, mark);
}

void TIPRecorder::MAAClose(int n) { adapters_[n]->Close(); }

void TIPRecorder::GenerateOutPutFilePath(const std::string& Ext, DateTime DT, std::string& APath) {
  paths_->GenerateOutPutFilePath(this, Ext, DT, APath);
}

// ---------------------------------------------------------------- metrics

void TIPRecorder::IdHTTPMonitoringServerCommandGet(const http::Request& ARequestInfo,
                                                   http::Response& AResponseInfo) {
  if (ARequestInfo.Path() != kMetricsPath) {
    AResponseInfo.SetStatus(404);
    return;
  }
  AResponseInfo.SetContentType(kMetricsContentType);
  MetricsValues v;
  v.running = FFEncoder.Working();
  v.Inp_Counter = Inp_Counter.load(std::memory_order_relaxed);
  v.Rec_Counter = Rec_Counter.load(std::memory_order_relaxed);
  v.has_record_file = adapters_[1] && adapters_[1]->HasFile();
  v.has_stream_server = HttpServer[1] != nullptr;
  v.ClientsCounter = v.has_stream_server ? HttpServer[1]->ClientsCounter.load() : 0;
  std::vector<RecordingDiskValues> disks;
  if (retention_) {
    // An output without a disk reading leaves free and size at the defaults of
    // RecordingDiskValues.
    for (const OutputDiskFigures& f : retention_->Figures()) {
      RecordingDiskValues d;
      d.output = f.output;
      if (f.disk) {
        d.free_bytes = f.disk->free_bytes;
        d.size_bytes = f.disk->size_bytes;
      }
      d.oldest_day = f.oldest_day;
      d.deleted_bytes = f.deleted_bytes;
      disks.push_back(d);
    }
  }
  std::string body = BuildMetricsBody(v, disks);
  AppendOperationsMetrics(body, CollectOperations());
  AResponseInfo.SetText(std::move(body));
}

}  // namespace vorn
