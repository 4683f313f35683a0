/*
 * Turns a stream server's raw query into start, end, format and the kind of stream, and builds the
 * HTTP response head that stream sends first.
 */
#include "streaming/stream_request.h"

#include "common/helpers.h"

namespace vorn {

namespace {

// Takes the value at the front of Request: up to the next "&" (which goes
// with it), or the whole rest, which then stays in Request as well.
std::string TakeValue(std::string& Request) {
  // Example: "a&end=b" returns "a" and leaves "end=b".
  if (Contains(Request, "&")) return GetSubStr(Request, "&");
  return Request;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

StreamRequest ParseStreamRequest(const std::string& RawQuery, int32_t HttpHeader) {
  StreamRequest r;
  std::string Request = ReplaceAll(RawQuery, "%3A", ":");
  // Only the first "start=" counts, and anything before it is ignored.
  const size_t start = Request.find("start=");
  if (start != std::string::npos) {
    Request.erase(0, start + 6);
    r.StartTime = TakeValue(Request);
    // end= must come right after start's value: "start=a&format=b&end=c" gives format "b" and no
    // end.
    if (StartsWith(Request, "end=")) {
      Request.erase(0, 4);
      r.EndTime = TakeValue(Request);
    }
    if (StartsWith(Request, "format=")) {
      Request.erase(0, 7);
      r.Format_ = TakeValue(Request);
    }
  }
  // Other HttpHeader values keep an empty format.
  if (r.Format_.empty()) {
    if (HttpHeader == 0) r.Format_ = "MP2T";
    if (HttpHeader == 1) r.Format_ = "mp3";
  }
  // An end is only read after a start, so "start=&end=x" is a range with an empty start.
  if (r.StartTime.empty() && r.EndTime.empty()) {
    r.kind = StreamRequest::Kind::kLive;
  } else if (r.EndTime.empty()) {
    r.kind = StreamRequest::Kind::kTimeShift;
  } else {
    r.kind = StreamRequest::Kind::kRange;
  }
  return r;
}

std::string BuildHttpHeader(int32_t HttpHeader, std::optional<int64_t> FileSize,
                            const std::string& Format_) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (HttpHeader == 0) head += "Content-Type: video/MP2T\r\n";
  if (HttpHeader == 1) head += "Content-Type: audio/" + Format_ + "\r\n";
  head += "Connection: keep-alive\r\n";
  head += "cache-control: no-cache\r\n";
  // A live or time-shift stream passes no size, so its head has no length.
  if (FileSize) head += "Content-Length: " + std::to_string(*FileSize) + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace vorn
