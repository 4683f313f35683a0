/*
 * Splits a request target into a percent-decoded path and an undecoded query, and finds header
 * fields by name with letter case ignored. The constructor splits once, so the accessors only
 * read; headers keep their arrival order and lookup returns the first match.
 */
#include "http/request.h"

#include <strings.h>

namespace vorn::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Example: "%4a" gives hi 4 and lo 10, so byte 4*16+10 = 74 is pushed and i then skips
        // both digits.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Request::Request(std::string method, std::string target)
    : method_(std::move(method)), target_(std::move(target)) {
  // Only the first "?" splits: "/a?b?c" gives path "/a" and query "b?c".
  const size_t q = target_.find('?');
  if (q == std::string::npos) {
    path_ = PercentDecode(target_);
  } else {
    path_ = PercentDecode(std::string_view(target_).substr(0, q));
    query_ = target_.substr(q + 1);
  }
}

void Request::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

const std::string* Request::FindHeader(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (EqualsIgnoreCase(n, name)) return &v;
  }
  return nullptr;
}

std::string Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(name);
  return v ? *v : std::string();
}

}  // namespace vorn::http
