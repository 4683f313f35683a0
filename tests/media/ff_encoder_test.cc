/*
 * Tests for TFFEncoder, driven through EncoderFixture, which supplies the sample input, memory
 * adapters, an event pump and a journal of adapter and terminate events. A test adds a task (input
 * plus options), attaches one or more outputs with SetOutput, then starts it and waits for
 * termination. Outputs are files, adapters or "memory:" URLs. The checks cover stream probing,
 * transport-packet framing, write failures, progress reports, option errors and reuse after
 * ClearTasks. The written streams are then inspected with the Probe helper.
 */
#include "media/ff_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "encoder_fixture.h"

namespace vorn::media {
namespace {

using testing::EncoderFixture;
using testing::Probe;

// Copies both streams into MPEG-TS and sets the service metadata. It also sets PIDs 300 and 301,
// which show up as id=0x12c and id=0x12d in the adapter test's probe.
constexpr char kServiceOptions[] =
    "-c copy -f mpegts -flush_packets 0 -reset_timestamps 1  "
    "-metadata service_provider=\"VORNCo\" -streamid 0:300 -streamid 1:301 "
    "-metadata service_name=\"OKAL TV1\"";

class FFEncoderTest : public EncoderFixture {};

// The memory protocol cannot be registered until the libav libraries are loaded, so the first call
// must throw.
TEST(FFEncoderLoadTest, MemoryProtocolNeedsTheLibraries) {
  TFFEncoder encoder;
  EXPECT_THROW(encoder.register_memory_protocol(false), std::runtime_error);
#ifdef _WIN32
  // The DLLs are loaded from the folder given: one without them fails, and
  // says which file it could not load.
  EXPECT_FALSE(encoder.LoadAVLib("/opt/LibAV/Win64/"));
  EXPECT_NE(encoder.LastErrMsg().find("LibAV at /opt/LibAV/Win64/: Cannot load /opt/LibAV/Win64/"),
            std::string::npos)
      << encoder.LastErrMsg();
  EXPECT_THROW(encoder.register_memory_protocol(false), std::runtime_error);
  ASSERT_TRUE(encoder.LoadAVLib(testing::LibrariesFolder())) << encoder.LastErrMsg();
#else
  // The libraries are linked at build time: any folder serves.
  ASSERT_TRUE(encoder.LoadAVLib("/opt/LibAV/Win64/")) << encoder.LastErrMsg();
#endif
  // The same call succeeds once LoadAVLib has returned true.
  EXPECT_NO_THROW(encoder.register_memory_protocol(false));
}

TEST_F(FFEncoderTest, OpensTheInputAndShowsItsStreams) {
  int calls = 0;
  std::thread::id caller;
  // The hook must run once per AddTask, on the calling thread. The probe setting it writes
  // (3000000) must reach the opened input's max_analyze_duration.
  encoder_.OnBeforeFindStreamInfo = [&](TFFEncoder*, TProbeSettings& probe) {
    ++calls;
    caller = std::this_thread::get_id();
    probe.MaxAnalyzeDuration = 3000000;
  };
  ASSERT_EQ(AddSampleTask(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(caller, std::this_thread::get_id());
  const InputInfo& input = encoder_.Decoders(0, 0);
  ASSERT_EQ(input.FileHandle->nb_streams, 2u);
  ASSERT_EQ(input.FirstVideoStreamIndex, 0);
  ASSERT_EQ(input.FirstAudioStreamIndex, 1);
  // The ffmpeg tool's default PIDs.
  EXPECT_EQ(input.FileHandle->streams[0]->id, 0x100);
  EXPECT_EQ(input.FileHandle->streams[1]->id, 0x101);
  EXPECT_EQ(input.FirstVideoStreamId, 0x100);
  EXPECT_EQ(input.FirstAudioStreamId, 0x101);
  // The probe ran with the caller's setting.
  EXPECT_EQ(input.FileHandle->max_analyze_duration, 3000000);
  // AddTask returns the new task's index, so a second sample task gets index 1 and the count
  // becomes 2.
  EXPECT_EQ(encoder_.TasksCount(), 1);
  EXPECT_EQ(AddSampleTask(), 1);
  EXPECT_EQ(encoder_.TasksCount(), 2);
}

TEST_F(FFEncoderTest, CopiesIntoAnAdapterInWholeTransportPackets) {
  auto out = MakeAdapter();
  ASSERT_EQ(AddSampleTask(), 0);
  // SetOutput opens the adapter at once, on the calling thread, for writing, and hands it the
  // private data "1;.ts". No bytes flow until the task runs.
  ASSERT_TRUE(encoder_.SetOutput(0, out->adapter.Stream(), "1;.ts", {kServiceOptions}))
      << encoder_.LastErrMsg();
  EXPECT_EQ(out->opened_with, "1;.ts");
  EXPECT_TRUE(out->open_flags & AVIO_FLAG_WRITE);
  EXPECT_EQ(out->open_thread, std::this_thread::get_id());
  EXPECT_TRUE(out->chunks.empty()) << "nothing is written before Start";
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  EXPECT_FALSE(terminate_.Exception);
  EXPECT_FALSE(encoder_.Working());

  ASSERT_GT(out->chunks.size(), 1u);
  for (const std::string& chunk : out->chunks) {
    // Each write hands over whole 188-byte transport packets, at most 64 of them (12032 bytes),
    // each chunk starting with the 0x47 sync byte.
    ASSERT_EQ(chunk.size() % 188, 0u);
    ASSERT_LE(chunk.size(), 188u * 64);
    ASSERT_EQ(chunk[0], 0x47);
  }
  const std::string bytes = out->Bytes();
  // Because chunks hold whole packets, the joined stream keeps a sync byte every 188 bytes.
  for (size_t i = 0; i < bytes.size(); i += 188) ASSERT_EQ(bytes[i], 0x47) << i;
  // Writing and closing happen on the encoder's worker thread, not the test thread, and the
  // adapter is closed exactly once.
  EXPECT_NE(out->write_thread, std::this_thread::get_id());
  EXPECT_EQ(out->close_thread, out->write_thread);
  EXPECT_EQ(out->closes, 1);
  EXPECT_EQ(journal_, (std::vector<std::string>{"open", "write", "close", "terminate"}));

  out->SaveTo(Out("adapter.ts"));
  const std::string probe = Probe(Out("adapter.ts"), "stream=id,codec_name:program_tags");
  EXPECT_NE(probe.find("id=0x12c"), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x12d"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:service_name=OKAL TV1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:service_provider=VORNCo"), std::string::npos) << probe;
  // The probe output starts with "duration=", nine characters, so substr(9) leaves the number in
  // seconds.
  const double duration = std::stod(Probe(Out("adapter.ts"), "format=duration").substr(9));
  EXPECT_NEAR(duration, 5.0, 0.5);
}

TEST_F(FFEncoderTest, ShortWritesDoNotShiftLaterChunks) {
  auto out = MakeAdapter();
  // Even when take_half is set on the adapter, every chunk must still be whole packets starting at
  // a sync byte.
  out->take_half = true;
  ASSERT_EQ(AddSampleTask(), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {kServiceOptions}));
  ASSERT_TRUE(RunToEnd());
  ASSERT_GT(out->chunks.size(), 2u);
  for (const std::string& chunk : out->chunks) {
    ASSERT_EQ(chunk.size() % 188, 0u);
    ASSERT_EQ(chunk[0], 0x47);
  }
}

TEST_F(FFEncoderTest, FailingWriteHandlerEndsTheTaskWithItsReason) {
  auto out = MakeAdapter();
  int writes = 0;
  // The handler returns the count it accepted; throwing on the third call must stop the task
  // there. The task then ends with an exception message that carries both the encoder's prefix and
  // "disk full", and the adapter is still closed once.
  out->adapter.OnWrite = [&](TMemoryAccessAdapter*, const uint8_t*, int32_t count) {
    if (++writes == 3) throw std::runtime_error("disk full");
    return count;
  };
  ASSERT_EQ(AddSampleTask(), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {kServiceOptions}));
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(terminate_.Exception);
  EXPECT_NE(terminate_.ExceptionMsg.find("Error writing output memory:"), std::string::npos)
      << terminate_.ExceptionMsg;
  EXPECT_NE(terminate_.ExceptionMsg.find("disk full"), std::string::npos);
  EXPECT_EQ(writes, 3) << "the task stops at the failed write";
  EXPECT_EQ(out->closes, 1);
}

TEST_F(FFEncoderTest, ReportsProgressWhileRunning) {
  auto out = MakeAdapter();
  std::vector<TProgressInfo> reports;
  // With reports every 200, a roughly 5 s run must produce at least five of them.
  encoder_.ProgressInterval = 200;
  encoder_.OnProgress = [&](TFFEncoder*, const TProgressInfo& info) { reports.push_back(info); };
  int starts = 0;
  encoder_.OnStart = [&](TFFEncoder*, int32_t task) {
    EXPECT_EQ(task, 0);
    ++starts;
  };
  // "-re" reads the input at its own pace, so the 5 s sample takes about 5 s of wall time.
  ASSERT_EQ(encoder_.AddTask(sample_, {"-re"}), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {"-c copy"}));
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunToEnd());
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_EQ(starts, 1);
  EXPECT_GT(elapsed, 4.0) << "-re plays a 5 s file in about 5 s";
  EXPECT_LT(elapsed, 15.0);
  ASSERT_GE(reports.size(), 5u);
  const TProgressInfo& last = reports.back();
  EXPECT_GT(last.CurrentSize, reports.front().CurrentSize);
  EXPECT_GT(last.FrameNumber, 50);
  EXPECT_GT(last.CurrentDuration, 3'000'000);
  EXPECT_NEAR(last.TotalDuration, 5'000'000, 500'000);
  // Bytes over duration, in kbit/s.
  const double expected = last.CurrentSize * 8.0 / (last.CurrentDuration / 1e6) / 1000.0;
  EXPECT_NEAR(last.BitRate, expected, expected * 0.01);
  EXPECT_GT(last.BitRate, 10.0);
}

TEST_F(FFEncoderTest, ClearTasksRefusesWhileWorking) {
  ASSERT_EQ(encoder_.AddTask(sample_, {"-re"}), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, Out("clear.ts"), {"-c copy"}));
  // A "-re" task keeps the encoder working long enough for ClearTasks to be tried while it runs.
  ASSERT_TRUE(encoder_.Start(1));
  EXPECT_TRUE(encoder_.Working());
  try {
    encoder_.ClearTasks();
    ADD_FAILURE() << "ClearTasks did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  EXPECT_EQ(encoder_.TasksCount(), 1);
  // Once the task has terminated, ClearTasks is allowed and empties the list.
  ASSERT_TRUE(pump_.RunUntil([this] { return terminations_ > 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(encoder_.Working());
  encoder_.ClearTasks();
  EXPECT_EQ(encoder_.TasksCount(), 0);
}

TEST_F(FFEncoderTest, RunsAgainWithTheSameAdaptersAfterClearTasks) {
  auto out = MakeAdapter();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    terminations_ = 0;
    ASSERT_EQ(AddSampleTask(), 0);
    ASSERT_TRUE(encoder_.SetOutput(0, out->adapter.Stream(), "1;.ts", {kServiceOptions}));
    // One task may feed two outputs, here the adapter and a file.
    ASSERT_TRUE(encoder_.SetOutput(0, Out("again.ts"), {"-c copy"}));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
    // The adapter is reopened and closed on each run, so its close count follows the run number.
    EXPECT_EQ(out->closes, run);
    encoder_.ClearTasks();
    EXPECT_EQ(encoder_.TasksCount(), 0);
  }
  const std::vector<std::string> expected = {"open", "write", "close",    "terminate",
                                             "open", "close", "terminate"};
  EXPECT_EQ(journal_, expected) << "the journal notes the first write only";
}

TEST_F(FFEncoderTest, AdapterDestroyedWhileRunningEndsTheTask) {
  auto out = MakeAdapter();
  ASSERT_EQ(encoder_.AddTask(sample_, {"-re"}), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {"-c copy"}));
  ASSERT_TRUE(encoder_.Start(1));
  // Let the task write for 1.5 s, then destroy the adapter while writing continues. The task must
  // end with the "memory output is gone" message, not crash.
  pump_.RunUntil([] { return false; }, std::chrono::milliseconds(1500));
  ASSERT_GT(out->Bytes().size(), 0u);
  out.reset();
  ASSERT_TRUE(pump_.RunUntil([this] { return terminations_ > 0; }, std::chrono::seconds(10)));
  EXPECT_NE(terminate_.ExceptionMsg.find("the memory output is gone"), std::string::npos)
      << terminate_.ExceptionMsg;
}

TEST_F(FFEncoderTest, RefusedAdapterOpenFailsTheOutput) {
  auto out = MakeAdapter();
  out->accept_open = false;
  ASSERT_EQ(AddSampleTask(), 0);
  // When the adapter refuses the open, SetOutput fails with a message and leaves nothing to close.
  EXPECT_FALSE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {"-c copy"}));
  EXPECT_FALSE(encoder_.LastErrMsg().empty());
  EXPECT_EQ(out->closes, 0) << "an output never opened is not closed";
}

TEST_F(FFEncoderTest, OptionErrorsFailSetOutputBeforeOpening) {
  struct ErrorCase {
    const char* options;
    const char* private_data;
    const char* named;
  };
  // Each bad option must make SetOutput fail with a message naming the offending part, before the
  // adapter is opened. "1;" with nothing after the semicolon leaves no output format to pick, and
  // "-c:v aac" puts an audio encoder on video.
  static const ErrorCase kCases[] = {
      {"-c copy -bogus_opt 1", "1;.ts", "bogus_opt"},
      {"-c:v no_such_encoder", "1;.ts", "no_such_encoder"},
      {"-c:v aac", "1;.ts", "aac"},
      {"-c:v mpeg2video -vf no_such_filter", "1;.ts", "no_such_filter"},
      {"-c copy -f no_such_format", "1;.ts", "no_such_format"},
      {"-c copy", "1;", "suitable output format"},
      {"-c copy -map 0:s", "1;.ts", "0:s"},
      {"-c copy -map 0:x:", "1;.ts", "x:"},
      {"-c copy -bsf:v no_such_filter", "1;.ts", "no_such_filter"},
  };
  ASSERT_EQ(AddSampleTask(), 0);
  for (const ErrorCase& c : kCases) {
    auto out = MakeAdapter();
    EXPECT_FALSE(encoder_.SetOutput(0, &out->adapter, c.private_data, {c.options})) << c.options;
    EXPECT_NE(encoder_.LastErrMsg().find(c.named), std::string::npos)
        << c.options << " -> " << encoder_.LastErrMsg();
    EXPECT_TRUE(out->opened_with.empty()) << "opened for " << c.options;
  }
}

// "-hls_time" belongs to a different muxer; on a .ts output it is accepted and ignored, not
// rejected.
TEST_F(FFEncoderTest, AnotherMuxersOptionIsAcceptedWithoutEffect) {
  ASSERT_EQ(AddSampleTask(), 0);
  EXPECT_TRUE(encoder_.SetOutput(0, Out("other.ts"), {"-c copy -reset_timestamps 1 -hls_time 4"}))
      << encoder_.LastErrMsg();
}

TEST_F(FFEncoderTest, MemoryUrlsReachRegisteredAdapters) {
  auto out = MakeAdapter();
  ASSERT_EQ(AddSampleTask(), 0);
  // A URL of the form "memory:<adapter id>:<private data>" reaches the registered adapter, which
  // receives only the part after the id. An unknown id makes SetOutput fail.
  const std::string url = "memory:" + std::to_string(out->adapter.Id()) + ":2;.ts";
  ASSERT_TRUE(encoder_.SetOutput(0, url, {"-c copy"})) << encoder_.LastErrMsg();
  EXPECT_EQ(out->opened_with, "2;.ts");
  EXPECT_FALSE(encoder_.SetOutput(0, "memory:999999:1;.ts", {"-c copy"}));
}

TEST_F(FFEncoderTest, BadInputFailsAddTask) {
  // A missing file and an unknown input option both make AddTask return a negative value with the
  // reason in LastErrMsg, and neither adds a task.
  EXPECT_LT(encoder_.AddTask(Out("missing.ts"), {""}), 0);
  EXPECT_NE(encoder_.LastErrMsg().find("No such file"), std::string::npos) << encoder_.LastErrMsg();
  EXPECT_LT(encoder_.AddTask(sample_, {"-no_such_input_option 3"}), 0);
  EXPECT_NE(encoder_.LastErrMsg().find("no_such_input_option"), std::string::npos);
  EXPECT_EQ(encoder_.TasksCount(), 0);
}

}  // namespace
}  // namespace vorn::media
