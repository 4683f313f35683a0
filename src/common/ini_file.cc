#include "common/ini_file.h"

#include <stdexcept>
#include <system_error>

#include "common/helpers.h"
#include "common/text_encoding.h"
#include "platform/file_system.h"

namespace vorn {
namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// False when the file does not exist; throws when it exists but cannot be
// read (a folder, no permission).
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const std::error_code ec = platform::ReadWholeFile(path, bytes);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
  throw std::runtime_error("Cannot open file \"" + path + "\". " + ec.message());
}

}  // namespace

void IniFile::LoadFromFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    sections_.clear();
    return;
  }
  LoadFromBytes(bytes);
}

void IniFile::LoadFromBytes(std::string_view bytes) {
  sections_.clear();
  const std::string text = DecodeTextFile(bytes);
  Section* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    ParseLine(std::string_view(text).substr(start, stop - start), current);
    start = stop;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

void IniFile::ParseLine(std::string_view line, Section*& current) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
    const std::string name(Trim(line.substr(1, line.size() - 2)));
    current = FindSection(name);
    if (current == nullptr) current = &sections_.emplace_back(Section{name, {}});
    return;
  }
  const size_t eq = line.find('=');
  if (current == nullptr || eq == std::string_view::npos) return;
  const std::string key(Trim(line.substr(0, eq)));
  for (const Entry& e : current->entries) {
    if (SameName(e.key, key)) return;
  }
  current->entries.push_back(Entry{key, std::string(Trim(line.substr(eq + 1)))});
}

IniFile::Section* IniFile::FindSection(const std::string& name) {
  for (Section& s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const {
  return const_cast<IniFile*>(this)->FindSection(name);
}

const IniFile::Entry* IniFile::FindEntry(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const Entry& e : s->entries) {
    if (SameName(e.key, key)) return &e;
  }
  return nullptr;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindEntry(section, key) != nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const Entry* e = FindEntry(section, key);
  return e != nullptr ? e->value : def;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t def) const {
  const Entry* e = FindEntry(section, key);
  return e != nullptr ? StrToIntDef(e->value, def) : def;
}

}  // namespace vorn
