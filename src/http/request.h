#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::http {

// One request as a handler sees it: the method, the path (percent-decoded),
// the query exactly as sent and the header fields.
class Request {
 public:
  Request() = default;
  Request(std::string method, std::string target);

  const std::string& Method() const { return method_; }
  // The request target as sent ("/a%20b?x=1").
  const std::string& Target() const { return target_; }
  // The target before "?", percent-decoded.
  const std::string& Path() const { return path_; }
  // The text after the first "?", not decoded; empty without one.
  const std::string& Query() const { return query_; }

  void AddHeader(std::string name, std::string value);
  // The value of the first field of that name (letter case ignored), or
  // nullptr when the request has none.
  const std::string* FindHeader(std::string_view name) const;
  // The same, with "" for a missing field.
  std::string Header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string query_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Decodes "%XX" escapes (hex digits of either case). A "%" not followed by
// two hex digits is kept as it is; "+" is not a blank in a path.
std::string PercentDecode(std::string_view text);

}  // namespace vorn::http
