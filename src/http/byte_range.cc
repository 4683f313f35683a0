#include "http/byte_range.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vorn::http {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One or more digits and nothing else; saturates at the largest value.
std::optional<int64_t> ReadNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  return v;
}

std::optional<ByteRangeItem> ReadItem(std::string_view s) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, dash);
  const std::string_view b = s.substr(dash + 1);
  ByteRangeItem item;
  if (a.empty()) {
    item.last = ReadNumber(b);
    if (!item.last) return std::nullopt;
    return item;
  }
  item.first = ReadNumber(a);
  if (!item.first) return std::nullopt;
  if (!b.empty()) {
    item.last = ReadNumber(b);
    if (!item.last || *item.last < *item.first) return std::nullopt;
  }
  return item;
}

}  // namespace

std::optional<std::vector<ByteRangeItem>> ParseByteRanges(std::string_view value) {
  value = TrimBlanks(value);
  const size_t eq = value.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view unit = value.substr(0, eq);
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size() ||
      !std::equal(unit.begin(), unit.end(), kBytes.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == y;
      })) {
    return std::nullopt;
  }
  std::vector<ByteRangeItem> items;
  std::string_view rest = value.substr(eq + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view text = TrimBlanks(rest.substr(0, comma));
    // Empty list elements are allowed; at least one range is required.
    if (!text.empty()) {
      const std::optional<ByteRangeItem> parsed = ReadItem(text);
      if (!parsed) return std::nullopt;
      items.push_back(*parsed);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (items.empty()) return std::nullopt;
  return items;
}

ResolvedRange ResolveRange(std::string_view value, int64_t size) {
  ResolvedRange r;
  const std::optional<std::vector<ByteRangeItem>> items = ParseByteRanges(value);
  if (!items || items->size() != 1) return r;
  const ByteRangeItem& item = items->front();
  if (item.first) {
    if (*item.first >= size) {
      r.kind = ResolvedRange::Kind::kUnsatisfiable;
      return r;
    }
    r.first = *item.first;
    r.last = item.last ? std::min(*item.last, size - 1) : size - 1;
  } else {
    // A suffix: the last bytes; none of an empty body, nor zero of any.
    if (*item.last == 0 || size == 0) {
      r.kind = ResolvedRange::Kind::kUnsatisfiable;
      return r;
    }
    r.first = size - std::min(*item.last, size);
    r.last = size - 1;
  }
  r.kind = ResolvedRange::Kind::kPartial;
  return r;
}

}  // namespace vorn::http
