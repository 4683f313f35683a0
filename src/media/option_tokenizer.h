#ifndef VORN_MEDIA_OPTION_TOKENIZER_H_
#define VORN_MEDIA_OPTION_TOKENIZER_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorn::media {

// Splits an option text in FFmpeg command-line form into words as a shell
// would: blanks separate words, double and single quotes group (and are
// removed), so -metadata service_name="TV 1" yields the value TV 1.
// A backslash escapes only a quote or another backslash; elsewhere it is
// kept, so Windows-style paths survive. Throws std::invalid_argument on an
// unterminated quote.
std::vector<std::string> TokenizeOptions(std::string_view text);

}  // namespace vorn::media

#endif  // VORN_MEDIA_OPTION_TOKENIZER_H_
