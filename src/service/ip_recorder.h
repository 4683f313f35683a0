#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/ini_file.h"
#include "http/connection.h"
#include "ipc/al_mail_slot.h"
#include "media/encoder_events.h"
#include "media/ff_encoder.h"
#include "media/memory_access_adapter.h"
#include "platform/main_loop.h"
#include "recording/days_in_use.h"
#include "recording/index_search_cache.h"
#include "recording/index_writer.h"
#include "recording/operations_metrics.h"
#include "recording/output.h"
#include "recording/output_adapter.h"
#include "recording/recording_paths.h"
#include "recording/retention.h"
#include "service/service_host.h"
#include "service/worker_thread.h"

namespace vorn {

namespace http {
class HttpServer;
class IoPool;
class Request;
class Response;
}  // namespace http

class HlsServer;
class TVORN_HttpStreamer;

// The one service object: it owns the channel's components and binds their
// events to its handlers. Created on the main thread; ServiceCreate does the
// whole set-up.
class TIPRecorder : public TService {
 public:
  static constexpr int kOutputs = 5;
  static constexpr const char* kManagerComputer = ".";
  static constexpr const char* kManagerMailBox = "Quorvane";

  // args: the command-line arguments without the program name. The main
  // loop runs the encoder's events, the timer and the stream servers' calls
  // to the main thread; it outlives the recorder.
  TIPRecorder(std::vector<std::string> args, platform::MainLoop& main_loop);
  ~TIPRecorder() override;

  // Reads the names and settings and creates the servers; throws where
  // creation must stop (invalid service name, channel file without sections,
  // memory protocol unavailable).
  void ServiceCreate();
  void ServiceStart(bool& Started) override;
  void ServiceStop(bool& Stopped) override;
  std::string ServiceName() const override { return MySRV; }
  const std::string& DisplayName() const { return display_name_; }

  // Supervision.
  void Timer1Timer();
  bool StartEncoder();
  void TerminateProcessUnormally();
  bool AbnormalStopRequested() const { return abnormal_stop_; }

  // Encoder events (main thread).
  void FFEncoderBeforeFindStreamInfo(media::TProbeSettings& AProbe);
  void FFEncoderStart(int32_t ATaskIndex);
  void FFEncoderProgress(const media::TProgressInfo& AProgressInfo);
  void FFEncoderTerminate(const media::TTerminateInfo& ATerminateInfo);

  // Adapter events (the thread doing the output operation).
  bool MAAOpen(int n);
  int32_t MAAWrite(int n, const uint8_t* Buffer, int32_t Count, ChunkMark mark);
  void MAAClose(int n);

  // The stream servers' way to a day's recording folder (main thread).
  void GenerateOutPutFilePath(const std::string& Ext, DateTime DT, std::string& APath);

  // Metrics (an HTTP connection's thread).
  void IdHTTPMonitoringServerCommandGet(const http::Request& ARequestInfo,
                                        http::Response& AResponseInfo);
  // The figures beyond the four original metrics (ip_recorder_operations.cc).
  OperationsValues CollectOperations() const;
  // "/recordings": output 1's recorded days, or one day's ranges and gaps;
  // the Task runs AnswerRecordings on a file worker thread.
  http::Task<void> IdHTTPMonitoringServerRecordings(const http::Request& ARequestInfo,
                                                    http::Response& AResponseInfo);
  void AnswerRecordings(const http::Request& ARequestInfo, http::Response& AResponseInfo) const;

  // Components, in the order they are created.
 private:
  platform::MainLoop& main_loop_;
  // Shared by the stream servers (and, for the days, the retention).
  DaysInUse days_in_use_;
  IndexSearchCache index_cache_;
  // The I/O threads of every HTTP server of the channel: made with the first
  // server and ended after the last one (see the destructor).
  std::unique_ptr<http::IoPool> io_pool_;
  std::unique_ptr<media::TFFEncoder> encoder_;

 public:
  media::TFFEncoder& FFEncoder;
  media::TMemoryAccessAdapter MAA;
  TALMailSlot MailSlot;
  media::TMemoryAccessAdapter MAA2;
  media::TMemoryAccessAdapter MAA3;
  std::unique_ptr<HlsServer> hlsServer;
  std::unique_ptr<http::HttpServer> IdHTTPMonitoringServer;
  platform::MainTimer Timer1;

  // Fields filled at creation.
  std::string MySec, MySRV, TVName, FInput, HMMode;
  IniFile CommonIni;
  std::array<TOutPut, kOutputs + 1> OutPuts;                                 // 1..5
  std::array<std::unique_ptr<TVORN_HttpStreamer>, kOutputs + 1> HttpServer;  // 1..5
  std::atomic<int32_t> EncoderState{0};
  std::atomic<int64_t> Rec_Counter{0};
  IndexWriter Index;
  // Encoder runs started, and the Unix time of the last start.
  std::atomic<int64_t> EncoderRuns{0};
  std::atomic<double> EncoderLastStart{0};

 private:
  void BindComponents();
  http::IoPool& HttpIo();
  void ReadOutputs(const IniFile& Ini);
  void CreateStreamServer(int n);
  void StartHlsServer(int n);
  // `written` is the key's text, named in the message of a port outside
  // 0..65535.
  void StartMetricsServer(int32_t port, const std::string& written);
  void LoadLibraries();
  void CreateAdapters();
  void CreateRetention();
  void AddOutputs(int32_t LIndex, int V, int A);
  void SetOutputChecked(int n, bool ok);
  void Notify(const std::string& status);
  media::TMemoryAccessAdapter* AdapterOf(int n);

  std::vector<std::string> args_;
  std::string display_name_;
  std::unique_ptr<RecordingPaths> paths_;
  // "/recordings" reads an index of up to some 2 MB, or looks for the index
  // of thousands of days: that runs on a thread of its own, off the I/O
  // threads that serve the live clients (and off the main loop, which may
  // wait on an input for seconds). Made with the monitoring server, and
  // joined after it, whose end waits for the requests that use this thread.
  std::unique_ptr<WorkerThread> recordings_worker_;
  std::array<std::unique_ptr<OutputAdapter>, 4> adapters_;  // 1..3
  RetentionSettings retention_settings_;
  std::unique_ptr<Retention> retention_;
  bool abnormal_stop_ = false;
  // Bytes a live client may fall behind before it is dropped; a client that
  // stops reading must never hold the encoder up.
  static constexpr int32_t kDefaultLiveQueueLimit = 8 * 1024 * 1024;
  int32_t live_queue_limit_ = kDefaultLiveQueueLimit;
  // New live clients start at the last key frame (LiveStart=keyframe) from
  // up to this many kept bytes, or with the next chunk (LiveStart=next).
  static constexpr int32_t kDefaultLiveBurstLimit = 16 * 1024 * 1024;
  int32_t live_burst_limit_ = kDefaultLiveBurstLimit;
  bool live_start_keyframe_ = true;
  // Time-shift and range downloads start at a key frame (ArchiveStart=keyframe)
  // or exactly at the index position of the start second (ArchiveStart=exact).
  bool archive_start_keyframe_ = true;
  // Open connections per stream server and for the HLS server.
  static constexpr int32_t kDefaultMaxClients = 2000;
  int32_t max_clients_ = kDefaultMaxClients;
  // Seconds a time-shift, range or HLS client may accept no byte.
  static constexpr int32_t kDefaultSendTimeout = 60;
  int32_t send_timeout_s_ = kDefaultSendTimeout;
  static constexpr int kMetricsMaxClients = 64;
};

// The process's service object, once created.
extern TIPRecorder* IPRecorder;

}  // namespace vorn
