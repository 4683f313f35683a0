#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace vorn::http {

// The answer of a handler that does not write raw bytes: the server sends it
// once the handler returns. A fresh response is 200 with no body. Move-only:
// it may own the descriptor of the file it sends.
class Response {
 public:
  Response() = default;
  Response(Response&&) = default;
  Response& operator=(Response&&) = default;

  enum class BodyKind { kNone, kText, kFileRange, kWholeFile };

  int Status() const { return status_; }
  void SetStatus(int status) { status_ = status; }

  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string type) { content_type_ = std::move(type); }

  // Extra header lines, sent in the order they were set; setting a name again
  // (same spelling) replaces its value.
  void SetHeader(const std::string& name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& ExtraHeaders() const { return headers_; }

  // Sent as "Cache-control: VALUE" when not empty.
  const std::string& CacheControl() const { return cache_control_; }
  void SetCacheControl(std::string value) { cache_control_ = std::move(value); }

  void SetText(std::string text);
  // Status 206: bytes first..last of the file at path, with
  // "Content-Range: bytes first-last/total".
  void SetFileRange(std::string path, int64_t first, int64_t last, int64_t total);
  // Status 200: the whole file, with its length and
  // "Content-Disposition: attachment; filename=NAME".
  // Whole file with a "Content-Disposition" naming it: an attachment, or
  // inline for a page the browser must show rather than save.
  void ServeFile(std::string path, bool show_inline = false);
  bool ShowInline() const { return show_inline_; }
  // With ServeFile or SetFileRange: the file at path as the handler already
  // opened (and checked) it, size bytes long; sent from this descriptor
  // instead of opening the path again.
  void SetOpenedFile(unique_fd fd, int64_t size);
  int OpenedFile() const { return opened_.get(); }
  int64_t OpenedSize() const { return opened_size_; }

  BodyKind Body() const { return body_; }
  const std::string& Text() const { return text_; }
  const std::string& FilePath() const { return file_path_; }
  int64_t RangeFirst() const { return range_first_; }
  int64_t RangeLast() const { return range_last_; }
  int64_t RangeTotal() const { return range_total_; }

  // The text sent for a status that got no body of its own ("404 Not Found").
  static std::string StandardText(int status);
  static std::string ReasonPhrase(int status);

 private:
  int status_ = 200;
  std::string content_type_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string cache_control_;
  BodyKind body_ = BodyKind::kNone;
  std::string text_;
  std::string file_path_;
  int64_t range_first_ = 0;
  int64_t range_last_ = -1;
  int64_t range_total_ = 0;
  bool show_inline_ = false;
  unique_fd opened_;
  int64_t opened_size_ = 0;
};

}  // namespace vorn::http
