#ifndef VORN_MEDIA_OPTION_WORDS_H_
#define VORN_MEDIA_OPTION_WORDS_H_

#include <string>
#include <vector>

namespace vorn::media {

// Walks the words of an option text as the ffmpeg tool's parser does: each
// option is "-name[:specifier]", followed by its value unless it is a flag.
class OptionWords {
 public:
  explicit OptionWords(std::vector<std::string> words) : words_(std::move(words)) {}

  bool Done() const { return next_ >= words_.size(); }

  // Reads the next option word, splitting "-c:v" into name "c" and
  // specifier "v". Throws std::invalid_argument when the word is not an
  // option.
  void NextOption(std::string& name, std::string& specifier);

  // The value of the option just read. Throws when it is missing.
  std::string Value(const std::string& name);

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_OPTION_WORDS_H_
