#pragma once

// Output 1 of a channel as the service sets it up, with its index, counters
// and live sinks: the ground of the output adapter's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log_event.h"
#include "platform/file_system.h"
#include "recording/input_counter.h"
#include "recording/output_adapter.h"
#include "recording_test_support.h"

namespace vorn::testing {

constexpr int32_t kChunk = 1880;  // ten TS packets

// Output 1 recorded under <tmp>/#Date/#TVName/ with a stream server, as the
// service sets it up; outputs 2 and 3 are built on demand.
class OutputAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out1_.CodecID = "1";
    out1_.Ext = ".ts";
    out1_.Protocol = 1;
    out1_.Record_ = dir_.Path() + Native("#Date/#TVName/");
  }

  std::unique_ptr<OutputAdapter> Adapter(TOutPut& out, LiveSink* live, bool primary,
                                         const std::string& mode = "H") {
    auto adapter = std::make_unique<OutputAdapter>(out, live, paths_, mode);
    if (primary) {
      adapter->MakePrimary(
          {&index_, &rec_counter_, {&sink1_, nullptr, &sink3_, nullptr, nullptr}, [this] {
             encoder_state_ = 2;
           }});
    }
    return adapter;
  }
  std::unique_ptr<OutputAdapter> Primary(const std::string& mode = "H") {
    return Adapter(out1_, &sink1_, true, mode);
  }

  void At(int hour, int minute, int second, int ms = 0, int day = 1) {
    clock_.Set(2024, 5, day, hour, minute, second, ms);
  }
  int32_t WriteChunk(OutputAdapter& adapter, int32_t size = kChunk) {
    chunk_.assign(static_cast<size_t>(size), 0x47);
    return adapter.Write(chunk_.data(), size);
  }
  std::string Folder(int day = 1) const {
    return dir_.Path() + "2024-05-0" + std::to_string(day) + Native("/TV3_News/");
  }
  std::string CurrentName(const TOutPut& out) const {
    return out.FS == nullptr
               ? ""
               : out.FS->Path().substr(out.FS->Path().rfind(platform::kPathDelim) + 1);
  }
  int64_t InputDelta() const { return Inp_Counter.load() - input_at_start_; }

  TempDir dir_;
  EventLogCapture events_;
  FakeClock clock_{DateTime::Compose(2024, 5, 1, 10, 0, 0)};
  RecordingPaths paths_{{"TV3_News", "yyyymmdd", ""}};
  IndexWriter index_;
  std::atomic<int64_t> rec_counter_{0};
  int encoder_state_ = 1;
  FakeLiveSink sink1_, sink3_;
  TOutPut out1_;
  std::vector<uint8_t> chunk_;
  const int64_t input_at_start_ = Inp_Counter.load();
};

}  // namespace vorn::testing
