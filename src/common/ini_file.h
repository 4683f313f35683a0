#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// An INI file read whole into memory: "[name]" opens a section, "key=value"
// gives a value. The rules where files differ:
// - The encoding comes from the byte-order mark (UTF-8, UTF-16 LE or BE);
//   without one the bytes are in the locale's character set. Texts come out
//   as UTF-8.
// - Lines end in CR LF, LF or CR. Blanks and tabs around a line, around a
//   section name and around a key and its value are dropped. Quotes are kept.
// - A line that starts with ";" or "#" is a comment. Lines without "=", and
//   keys before the first section, are ignored.
// - Section and key names match without regard to ASCII letter case.
// - The first occurrence wins: of a key repeated in a section, and of a
//   section repeated in the file (a repeated section adds its new keys to the
//   first one).
class IniFile {
 public:
  // A missing file reads as empty. Throws std::runtime_error when the file
  // exists but cannot be read.
  void LoadFromFile(const std::string& path);
  void LoadFromBytes(std::string_view bytes);

  // Section names in file order, each once, as first written.
  std::vector<std::string> Sections() const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;

  // The value of a present key, even when empty; `def` when the key is absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // `def` when the key is absent or its value is not an integer in range.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  void ParseLine(std::string_view line, Section*& current);
  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  const Entry* FindEntry(const std::string& section, const std::string& key) const;

  std::vector<Section> sections_;
};

}  // namespace vorn
