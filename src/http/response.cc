/*
 * Fills the Response that the server reads once the handler returns, where the body kind set last
 * by SetText, SetFileRange or ServeFile decides which fields count. ServeFile and SetFileRange set
 * the status themselves, so a SetStatus must come after them to change it.
 */
#include "http/response.h"

#include <boost/beast/http/status.hpp>
#include <utility>

namespace vorn::http {

void Response::SetHeader(const std::string& name, std::string value) {
  for (auto& [n, v] : headers_) {
    // Names compare exactly, so "ETag" and "etag" end up as two separate lines.
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(name, std::move(value));
}

void Response::SetText(std::string text) {
  body_ = BodyKind::kText;
  text_ = std::move(text);
}

void Response::SetFileRange(std::string path, int64_t first, int64_t last, int64_t total) {
  status_ = 206;
  body_ = BodyKind::kFileRange;
  file_path_ = std::move(path);
  range_first_ = first;
  range_last_ = last;
  range_total_ = total;
}

void Response::ServeFile(std::string path, bool show_inline) {
  status_ = 200;
  show_inline_ = show_inline;
  body_ = BodyKind::kWholeFile;
  file_path_ = std::move(path);
}

void Response::SetOpenedFile(unique_fd fd, int64_t size) {
  opened_ = std::move(fd);
  opened_size_ = size;
}

std::string Response::ReasonPhrase(int status) {
  const auto reason = boost::beast::http::obsolete_reason(
      static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
  return std::string(reason.data(), reason.size());
}

std::string Response::StandardText(int status) {
  return std::to_string(status) + " " + ReasonPhrase(status);
}

}  // namespace vorn::http
