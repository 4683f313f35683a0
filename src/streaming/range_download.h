#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "http/connection.h"
#include "recording/index_reader.h"

namespace vorn {

class TVORN_HttpStreamer;

// What of the HTTP request, beyond its query, shapes a range download's
// answer: HEAD sends the head alone; a single "Range" (with a matching
// "If-Range", when one is given) asks for a slice.
struct RangeRequestHeaders {
  bool head_only = false;
  std::string range;     // the "Range" header's value, "" without one
  std::string if_range;  // the "If-Range" header's value, "" without one
};

// The body of a range download as byte spans of the recording files, worked
// out from the index before anything is sent. The files stay open while the
// plan lives, so the body keeps the length announced in the head even when
// the day's folder is deleted meanwhile; the files only grow, so the spans
// stay valid.
struct RangePlan {
  struct Span {
    size_t file = 0;  // into files
    int64_t offset = 0;
    int64_t length = 0;
  };
  std::vector<ReadOnlyFile> files;
  std::vector<std::string> names;  // the files' names, as the index gives them
  // Sent before the spans: the WAV header with the lengths of the whole.
  std::string prefix;
  std::vector<Span> spans;
  // The index ended before a line after the range's end: the recorder may
  // still add to the range, so it has no fixed content (no ETag, no slices).
  bool growing = false;

  int64_t Length() const;
  // A strong entity tag of the content: the files (their identities and
  // names), the spans and the prefix, quoted.
  std::string ETag() const;
  // Copies body bytes [offset, offset + size) into out (used for the WAV
  // header and by tests); throws when the files hold less.
  void Read(int64_t offset, int64_t size, std::string& out) const;
};

// The spans from the line `first` (the first at or after the start) up to
// the position of the first line after ReqTimeTo, across changes of
// recording file; a new file whose first line falls in the end second still
// gives that second's bytes. For WAV the first file's header comes first and
// later files' headers are left out, and the header's RIFF and data lengths
// are set for the whole. An error (a file that cannot be opened, a failing
// read) ends the plan where it stands; stop ends it early too.
RangePlan PlanRange(IndexCursor& index, const std::string& folder, const IndexEntry& first,
                    const std::string& ReqTimeTo, bool wav, const std::atomic<bool>& stop);

// The recording between StartTime and EndTime of StartTime's day, sent with
// its length: the head goes out as soon as the index has been read, the body
// straight from the recording files on a thread of the answer's own. A
// single Range gives 206 with that slice (416 past the end).
http::Task<void> DownloadRangeImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                   std::string StartTime, std::string EndTime, std::string Format_,
                                   RangeRequestHeaders headers);

}  // namespace vorn
