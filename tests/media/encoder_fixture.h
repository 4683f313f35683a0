/*
 * Shared gtest fixture for the encoder tests. Once per suite it makes a temporary folder and a
 * 5-second sample transport stream; for each test it gives a TFFEncoder whose events go through an
 * EventPump. CapturingAdapter hooks the callbacks of a TMemoryAccessAdapter, so a test can read
 * back the written bytes, each chunk's mark, the thread that ran open, write and close, and how
 * often close ran. Every adapter and the encoder's OnTerminate append to one journal under a
 * shared mutex, which records the order of open, first write, close and terminate. A test calls
 * AddSampleTask, then SetOutput, then RunToEnd, which starts the encoder and pumps events until it
 * terminates.
 */
#ifndef VORN_TESTS_MEDIA_ENCODER_FIXTURE_H_
#define VORN_TESTS_MEDIA_ENCODER_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ff_encoder.h"
#include "media_test_support.h"

namespace vorn::media::testing {

// An adapter that keeps what it is handed, and where and in which order.
class CapturingAdapter {
 public:
  explicit CapturingAdapter(std::vector<std::string>* journal, std::mutex* journal_mutex)
      : journal_(journal), journal_mutex_(journal_mutex) {
    // With this false, the thread ids recorded below are those of whichever thread invokes each
    // callback.
    adapter.TriggerEventInMainThread = false;
    adapter.OnOpen = [this](TMemoryAccessAdapter*, void*, const std::string& private_data,
                            int32_t flags) {
      opened_with = private_data;
      open_flags = flags;
      open_thread = std::this_thread::get_id();
      Note("open");
      // A test can clear accept_open to make the open fail.
      return accept_open;
    };
    adapter.OnWrite = [this](TMemoryAccessAdapter* sender, const uint8_t* buf, int32_t count) {
      // Writes can come from a worker thread while Bytes runs on the test thread, so chunks and
      // marks are only touched under mutex_.
      std::lock_guard lock(mutex_);
      chunks.emplace_back(reinterpret_cast<const char*>(buf), count);
      marks.push_back(sender->WriteMark());
      write_thread = std::this_thread::get_id();
      // Only the first write is journaled, which marks when writing began rather than logging
      // every chunk.
      if (chunks.size() == 1) Note("write");
      // With take_half, a 1316-byte chunk reports 658 bytes taken, so the caller sees a short
      // write.
      return take_half ? count / 2 : count;
    };
    // Every seek is refused with -1, so a muxer writing here cannot go back to patch earlier
    // bytes.
    adapter.OnSeek = [](TMemoryAccessAdapter*, int64_t, int32_t) { return int64_t{-1}; };
    adapter.OnClose = [this](TMemoryAccessAdapter*) {
      close_thread = std::this_thread::get_id();
      ++closes;
      Note("close");
    };
  }

  std::string Bytes() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }

  // Joins all chunks into one file so that ffprobe can read what the adapter received.
  void SaveTo(const std::string& path) { std::ofstream(path, std::ios::binary) << Bytes(); }

  TMemoryAccessAdapter adapter;
  bool accept_open = true;
  bool take_half = false;
  std::string opened_with;
  int32_t open_flags = 0;
  std::thread::id open_thread, write_thread, close_thread;
  // Atomic because close may run on a worker thread while the test reads the count.
  std::atomic<int> closes{0};
  std::vector<std::string> chunks;
  // What the muxer said of each chunk's first byte.
  std::vector<ChunkMark> marks;

 private:
  void Note(const char* what) {
    std::lock_guard lock(*journal_mutex_);
    journal_->push_back(what);
  }

  std::mutex mutex_;
  std::vector<std::string>* journal_;
  std::mutex* journal_mutex_;
};

class EncoderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    sample_ = dir_->File("sample.ts");
    // Made once for the whole suite; a test that damages the sample works on a copy instead.
    ASSERT_TRUE(MakeSampleTs(sample_, 5));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // Tasks cannot be added until the libraries are loaded; a failure ends the test here and shows
    // the loader's message.
    ASSERT_TRUE(encoder_.LoadAVLib(LibrariesFolder())) << encoder_.LastErrMsg();
    encoder_.register_memory_protocol(true);
    encoder_.OnTerminate = [this](TFFEncoder*, const TTerminateInfo& info) {
      // Keeps the info of the last termination; terminations_ counts terminations for RunToEnd's
      // predicate.
      terminate_ = info;
      ++terminations_;
      std::lock_guard lock(journal_mutex_);
      journal_.push_back("terminate");
    };
  }

  std::unique_ptr<CapturingAdapter> MakeAdapter() {
    return std::make_unique<CapturingAdapter>(&journal_, &journal_mutex_);
  }

  int32_t AddSampleTask(const std::string& options = "") {
    return encoder_.AddTask(sample_, {options});
  }

  // Starts the task and waits for its end; false when it did not end.
  bool RunToEnd(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (!encoder_.Start(1)) return false;
    // OnTerminate only runs while the pump is driven on this thread, so this loop is what raises
    // terminations_; it returns false if the timeout passes first.
    return pump_.RunUntil([this] { return terminations_ > 0; }, timeout);
  }

  std::string Out(const std::string& name) const { return dir_->File(name); }

  static TempDir* dir_;
  static std::string sample_;
  EventPump pump_;
  TTerminateInfo terminate_;
  int terminations_ = 0;
  std::mutex journal_mutex_;
  std::vector<std::string> journal_;
  // Last, so that its workers stop before anything they report to goes.
  TFFEncoder encoder_{pump_.Poster()};
};

// Inline definitions let several test files include this header without duplicate symbols.
inline TempDir* EncoderFixture::dir_ = nullptr;
inline std::string EncoderFixture::sample_;

}  // namespace vorn::media::testing

#endif  // VORN_TESTS_MEDIA_ENCODER_FIXTURE_H_
