#include "recording/recording_paths.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "calendar/date_templates.h"
#include "common/helpers.h"
#include "common/log_event.h"
#include "platform/file_system.h"

namespace vorn {
namespace {

constexpr int32_t kNumberWidth = 5;

bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The file name without folder and without its extension.
std::string NumberPart(const std::string& path) {
  std::string name = ExtractFileName(path);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

// The number of the previous file when it lies in `folder`, or -1.
int64_t ContinuedNumber(const RecordingFile* previous, const std::string& folder) {
  if (previous == nullptr || ExtractFilePath(previous->Path()) != folder) return -1;
  return StrToInt64Def(NumberPart(previous->Path()), -1);
}

// The first number from `first` on whose file does not exist yet. Counting
// from 1 fills a gap; counting on from the previous file skips a file left
// in a gap instead of emptying it.
std::string FreeNumber(const std::string& folder, const std::string& Ext, int64_t first) {
  for (int64_t n = first;; ++n) {
    std::string number = FixZero(std::to_string(n), kNumberWidth);
    if (!PathExists(folder + number + Ext)) return number;
  }
}

// Creates the folders and the empty file, and logs the outcome.
Result<std::unique_ptr<RecordingFile>> CreateFileAt(const std::string& p) {
  std::error_code ec;
  std::filesystem::create_directories(ExtractFilePath(p), ec);
  Result<std::unique_ptr<RecordingFile>> file =
      ec ? Result<std::unique_ptr<RecordingFile>>(
               Status::Error("Cannot create the folder of " + p, ec))
         : RecordingFile::Create(p);
  if (!file.ok()) {
    LogEvent("Error on create file : " + p, kEventError);
    return file;
  }
  LogEvent(p + " created.", kEventInformation);
  return file;
}

}  // namespace

RecordingPaths::RecordingPaths(RecordingPathContext context) : context_(std::move(context)) {}

std::string RecordingPaths::DayFolder(const std::string& Aroot, const std::string& CodecID,
                                      DateTime Day) const {
  return FillTokens(Aroot, DailyFolderOn(Aroot, "-", Day), CodecID);
}

std::string RecordingPaths::FillTokens(const std::string& Aroot, std::string s,
                                       const std::string& CodecID) const {
  if (Contains(Aroot, "#TVName")) {
    s = ReplaceAllIgnoreCase(s, "#TVName", context_.TVName);
  } else {
    s += context_.TVName;
  }
  if (!CodecID.empty()) {
    s = ReplaceFirstIgnoreCase(s, "#CodecID", CodecID);
  } else {
    // Without a number the token goes with its folder level.
    const std::string lower = LowerAscii(s);
    if (const auto at = lower.find("#codecid"); at != std::string::npos) {
      const size_t end = at + 8;
      s.erase(at, end < s.size() && s[end] == platform::kPathDelim ? 9 : 8);
    }
  }
  return IncludeTrailingPathDelimiter(s);
}

Status RecordingPaths::CreateNewFile(const std::string& Aroot, const std::string& CodecID,
                                     const std::string& Ext,
                                     std::unique_ptr<RecordingFile>& FS) const {
  const std::string s = FillTokens(Aroot, DailyFolder(Aroot, "-", 0), CodecID);
  const int64_t previous = ContinuedNumber(FS.get(), s);
  // The previous file is closed before the next is tried, so a failed
  // creation never leaves it open.
  FS.reset();
  const std::string p = s + FreeNumber(s, Ext, previous >= 0 ? previous + 1 : 1) + Ext;
  Result<std::unique_ptr<RecordingFile>> file = CreateFileAt(p);
  if (!file.ok()) return file.status();
  FS = std::move(file).value();
  return Status();
}

void RecordingPaths::GenerateOutPutFilePath(const void* /*Sender*/, const std::string& Ext,
                                            DateTime DT, std::string& APath) const {
  APath = ExtractFilePath(context_.OutPut1Record);
  const std::string d = FormatDateTimeEX(context_.DailyFolder, DT, Contains(APath, "#ShamsiDate"));
  APath = ReplaceFirstIgnoreCase(APath, "#Date", d);
  APath = ReplaceFirstIgnoreCase(APath, "#ShamsiDate", d);
  APath = ReplaceFirstIgnoreCase(APath, "#TVName", context_.TVName);
  APath = ReplaceFirstIgnoreCase(APath, "#Format", Ext);
  APath = IncludeTrailingPathDelimiter(APath);
}

}  // namespace vorn
