/*
 * Consumes words through the cursor next_. NextOption and Value each advance it by one, so a flag
 * takes one word and an option with a value takes two.
 */
#include "media/option_words.h"

#include <stdexcept>

namespace vorn::media {

void OptionWords::NextOption(std::string& name, std::string& specifier) {
  // at() throws std::out_of_range when called after Done().
  const std::string& word = words_.at(next_++);
  if (word.size() < 2 || word[0] != '-') {
    throw std::invalid_argument("Unexpected argument '" + word + "' in options");
  }
  const size_t colon = word.find(':');
  name = word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
  specifier = colon == std::string::npos ? "" : word.substr(colon + 1);
}

std::string OptionWords::Value(const std::string& name) {
  if (Done()) {
    throw std::invalid_argument("Missing argument for option '" + name + "'");
  }
  return words_[next_++];
}

}  // namespace vorn::media
