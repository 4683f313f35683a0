/*
 * Checks that TokenizeOptions splits an option text into words much as a shell would. Blanks, tabs
 * and CR/LF separate words, and double or single quotes group blanks and are dropped. Inside
 * double quotes a backslash escapes a quote, while backslashes outside quotes stay as typed, so a
 * Windows path keeps its separators. A quote left open throws std::invalid_argument.
 */
#include "media/option_tokenizer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn::media {
namespace {

struct TokenCase {
  const char* text;
  std::vector<std::string> words;
};

TEST(OptionTokenizerTest, SplitsAsAShellWould) {
  // Quoted pieces touching other text join with it into one word, so "a\"b c\"d" gives one word
  // and 'it''s' gives its, and an empty pair of quotes still yields an empty word.
  static const TokenCase kCases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-c copy -f mpegts", {"-c", "copy", "-f", "mpegts"}},
      {"  -c   copy  ", {"-c", "copy"}},
      {"-metadata service_provider=\"VORNCo\"", {"-metadata", "service_provider=VORNCo"}},
      {"-metadata service_name=\"OKAL TV1\" -y", {"-metadata", "service_name=OKAL TV1", "-y"}},
      {"-metadata 'title=a \"quoted\" word'", {"-metadata", "title=a \"quoted\" word"}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"-metadata title=\"say \\\"hi\\\"\"", {"-metadata", "title=say \"hi\""}},
      {"-hls_segment_filename C:\\hls\\seg%03d.ts",
       {"-hls_segment_filename", "C:\\hls\\seg%03d.ts"}},
      {"'it''s'", {"its"}},
      {"a\r\nb", {"a", "b"}},
  };
  for (const TokenCase& c : kCases) {
    EXPECT_EQ(TokenizeOptions(c.text), c.words) << "text: " << c.text;
  }
}

TEST(OptionTokenizerTest, RejectsAnUnterminatedQuote) {
  // In the third text the double quote is never closed, because the single quote after it is only
  // a character inside it.
  for (const char* text : {"-metadata title=\"open", "'open", "a \"b' c"}) {
    EXPECT_THROW(TokenizeOptions(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace vorn::media
