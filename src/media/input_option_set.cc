/*
 * Turns an input option text into an InputOptionSet. The text is split into words. Each option is
 * either one the tool handles itself, or a generic option stored in the format dictionary, the
 * codec dictionary or both, depending on which libav classes recognise it.
 */
#include "media/input_option_set.h"

#include <stdexcept>

#include "media/option_catalog.h"
#include "media/option_tokenizer.h"
#include "media/option_words.h"

namespace vorn::media {
namespace {

// Accepts only text that is wholly a number. Trailing characters, non-numbers and out-of-range
// values all end in one invalid_argument naming the option.
int ParseInt(const std::string& name, const std::string& value) {
  try {
    size_t used = 0;
    const int result = std::stoi(value, &used);
    if (used == value.size()) return result;
  } catch (const std::logic_error&) {
  }
  throw std::invalid_argument("Invalid value '" + value + "' for option '" + name + "'");
}

}  // namespace

InputOptionSet InputOptionSet::Parse(const std::string& text) {
  InputOptionSet set;
  OptionWords words(TokenizeOptions(text));
  std::string name, selector;
  while (!words.Done()) {
    words.NextOption(name, selector);
    if (name == "re") {
      set.realtime = true;
    } else if (name == "y" || name == "n") {
      // Overwrite switches have no meaning for an input.
    } else if (name == "f") {
      set.format = words.Value(name);
    } else if (name == "stream_loop") {
      set.stream_loop = ParseInt(name, words.Value(name));
    } else {
      const OptionOwners owners = FindOptionOwners(name);
      if (!owners.Any()) {
        throw std::invalid_argument("Unrecognized option '" + name + "'");
      }
      const std::string value = words.Value(name);
      if (owners.format) set.format_options.Set(name.c_str(), value.c_str());
      if (owners.codec) set.codec_options.Set(name.c_str(), value.c_str());
    }
  }
  return set;
}

}  // namespace vorn::media
