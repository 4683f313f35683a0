/*
 * Splits option text in one left-to-right pass, keeping the open quote character as its state.
 * Inside single quotes everything is literal; a backslash escape works outside quotes and inside
 * double quotes.
 */
#include "media/option_tokenizer.h"

#include <stdexcept>

namespace vorn::media {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsEscapable(char c) { return c == '"' || c == '\'' || c == '\\'; }

}  // namespace

std::vector<std::string> TokenizeOptions(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
      continue;
    }
    // Inside double quotes, a backslash followed by a single quote is not an escape: the backslash
    // stays and the quote is added as text.
    if (c == '\\' && i + 1 < text.size() && IsEscapable(text[i + 1]) &&
        (quote == 0 || text[i + 1] != '\'')) {
      word += text[++i];
      in_word = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        word += c;
      continue;
    }
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // A quote also opens a word, so '' yields an empty word.
    in_word = true;
    if (c == '"' || c == '\'')
      quote = c;
    else
      word += c;
  }
  if (quote != 0) {
    throw std::invalid_argument("Unterminated quote in options: " + std::string(text));
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace vorn::media
