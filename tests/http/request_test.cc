/*
 * Checks percent-decoding of request targets, how a Request splits its target into a decoded path
 * and a raw query, and how it looks up headers. Each table row carries its input in the failure
 * message, so a failing row names itself.
 */
#include "http/request.h"

#include <gtest/gtest.h>

namespace vorn::http {
namespace {

TEST(PercentDecodeTest, DecodesEscapesAndKeepsBrokenOnes) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"/plain/path.ts", "/plain/path.ts"},
      {"/a%20b", "/a b"},
      {"/%2e%2e/x.ts", "/../x.ts"},
      {"/%2E%2E%2Fx", "/../x"},
      {"/a+b", "/a+b"},
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%zz", "/%zz"},
      {"%41%42", "AB"},
  };
  // A % not followed by two hex digits stays literal, as /100%, /%4 and /%zz show, and + stays +
  // rather than becoming a space.
  for (const auto& c : kCases) {
    EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
  }
}

TEST(RequestTest, SplitsTargetIntoDecodedPathAndRawQuery) {
  static const struct {
    const char* target;
    const char* path;
    const char* query;
  } kCases[] = {
      {"/", "/", ""},
      {"/live?start=2024-03-01T10%3A00", "/live", "start=2024-03-01T10%3A00"},
      {"/a%20b?x=%20&y=1?z", "/a b", "x=%20&y=1?z"},
      {"/?", "/", ""},
      {"/metrics?x", "/metrics", "x"},
  };
  // Only the first ? splits the target, so a later ? stays in the query, and the query keeps %20
  // undecoded while the path decodes it.
  for (const auto& c : kCases) {
    const Request r("GET", c.target);
    EXPECT_EQ(r.Path(), c.path) << c.target;
    EXPECT_EQ(r.Query(), c.query) << c.target;
    EXPECT_EQ(r.Target(), c.target);
  }
}

TEST(RequestTest, HeaderLookupIgnoresLetterCaseAndTakesTheFirst) {
  Request r("GET", "/");
  r.AddHeader("Range", "bytes=10-");
  r.AddHeader("X-Twice", "one");
  r.AddHeader("x-twice", "two");
  EXPECT_EQ(r.Header("range"), "bytes=10-");
  EXPECT_EQ(r.Header("RANGE"), "bytes=10-");
  EXPECT_EQ(r.Header("X-TWICE"), "one");
  EXPECT_EQ(r.FindHeader("Missing"), nullptr);
  EXPECT_EQ(r.Header("Missing"), "");
}

}  // namespace
}  // namespace vorn::http
