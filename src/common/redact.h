#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The text with the secrets that URLs in it may carry replaced by "***": the
// password of a user-info ("scheme://user:PASSWORD@host") and the value of a
// query key that names a secret ("password", "passwd", "pass", "pwd",
// "token", "key", "secret", "auth"; any letter case). Every URL of the text
// is treated, wherever it stands (an input URL, an FFmpeg error text that
// quotes one). Texts leaving the process (event log, stderr, messages to the
// managing program) pass through it.
std::string RedactSecrets(std::string_view text);

}  // namespace vorn
