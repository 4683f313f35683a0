#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The line rules of mailslot messages, shared by the sending and the
// receiving side.

// Splits text at CR LF, at a lone CR and at a lone LF, stopping at the first
// NUL. A line break at the end adds no empty line; an empty text gives none.
std::vector<std::string> SplitMessageLines(std::string_view text);

// Each line followed by CR LF, the last one included.
std::string JoinMessageLines(const std::vector<std::string>& lines);

// The bytes of one message made of these lines: UTF-16LE, each line ended by
// CR LF, with no byte-order mark and no terminating NUL.
std::string EncodeMessageLines(const std::vector<std::string>& lines);

}  // namespace vorn
