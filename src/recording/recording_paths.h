#pragma once

#include <memory>
#include <string>

#include "common/date_time.h"
#include "recording/recording_file.h"

namespace vorn {

// What the recording paths need of the channel's configuration. Read once at
// creation and never changed afterwards.
struct RecordingPathContext {
  // The channel label: the channel name with blanks replaced by "_".
  std::string TVName;
  // Key "DailyFolder" of section "Common" in the common settings.
  std::string DailyFolder = "yyyymmdd";
  // Output 1's recording template: the reading side always looks there.
  std::string OutPut1Record;
};

// The one owner of where recordings go on disk: the recording side names and
// opens the files, the reading side (time-shift and range requests) finds a
// day's folder again.
class RecordingPaths {
 public:
  explicit RecordingPaths(RecordingPathContext context);

  // Closes FS and starts the output's next recording file from the template
  // Aroot. On success FS is the new file, "<path> created." is logged and the
  // result is ok; otherwise FS is none, "Error on create file : <path>" is
  // logged and the result is the error. An error in expanding the date (see
  // DailyFolder) is raised before FS is touched.
  Status CreateNewFile(const std::string& Aroot, const std::string& CodecID, const std::string& Ext,
                       std::unique_ptr<RecordingFile>& FS) const;

  // The folder, with a trailing "/", in which the recordings and index of the
  // day of DT are looked for. Ext is the format text of the request. Sender is
  // the asking stream server; it does not matter which one asks.
  void GenerateOutPutFilePath(const void* Sender, const std::string& Ext, DateTime DT,
                              std::string& APath) const;

  // The folder in which the recording side writes the files of Day: the
  // template with date, channel and output filled in, ending in "/".
  std::string DayFolder(const std::string& Aroot, const std::string& CodecID, DateTime Day) const;

  const RecordingPathContext& Context() const { return context_; }

 private:
  // s, the template with its date tokens filled, with channel and output
  // filled in too, ending in "/".
  std::string FillTokens(const std::string& Aroot, std::string s, const std::string& CodecID) const;

  RecordingPathContext context_;
};

}  // namespace vorn
