/*
 * Parses the output options of one output into an OutputOptionSet. Parse tokenizes the whole text,
 * then takes one option name and its stream selector at a time from OptionWords and sorts it into
 * a field. Switches set flags, the options known here are parsed by the helpers above it, and any
 * other name is looked up by FindOptionOwners and kept as a format option, a codec option or both.
 * Per-stream values keep their specifier, prefixed with the media type the option name implies. A
 * bad value or an unknown name throws std::invalid_argument through Fail, so a set is returned
 * only when every option parsed.
 */
#include "media/output_option_set.h"

#include <map>
#include <stdexcept>

#include "media/option_catalog.h"
#include "media/option_tokenizer.h"
#include "media/option_words.h"

namespace vorn::media {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw std::invalid_argument(message); }

// Reads a -map value from the outside in: "-0:a?" gives negative, then optional, then file "0" and
// specifier "a"; a bare "0" leaves the specifier empty, meaning every stream.
StreamMapOption ParseMap(const std::string& text) {
  StreamMapOption map;
  map.text = text;
  std::string rest = text;
  if (!rest.empty() && rest.front() == '-') {
    map.negative = true;
    rest.erase(0, 1);
  }
  if (!rest.empty() && rest.back() == '?') {
    map.optional = true;
    rest.pop_back();
  }
  const size_t colon = rest.find(':');
  const std::string file = rest.substr(0, colon);
  // The file part must be exactly "0": both "1" and "00" fail.
  if (file != "0") {
    Fail("Invalid input file index in -map " + text + ": a task has one input, 0");
  }
  if (colon != std::string::npos) map.specifier = rest.substr(colon + 1);
  return map;
}

std::pair<int, int> ParseStreamId(const std::string& text) {
  const size_t colon = text.find(':');
  try {
    if (colon != std::string::npos) {
      size_t used_index = 0, used_id = 0;
      const std::string index_text = text.substr(0, colon);
      const std::string id_text = text.substr(colon + 1);
      const int index = std::stoi(index_text, &used_index);
      // Base 0 lets the id be written in hex or octal, so "1:0x100" gives {1, 256}. Trailing text
      // in either part, a negative index or a missing colon all end in Fail.
      const int id = std::stoi(id_text, &used_id, 0);
      if (used_index == index_text.size() && used_id == id_text.size() && index >= 0) {
        return {index, id};
      }
    }
  } catch (const std::logic_error&) {
  }
  Fail("Invalid -streamid value '" + text + "' (expected index:id)");
}

MetadataOption ParseMetadata(const std::string& selector, const std::string& text) {
  MetadataOption option;
  // An empty selector or "g" means global metadata; "s" alone targets every stream, and "s:v:0"
  // keeps "v:0" as the specifier.
  if (selector == "s" || selector.starts_with("s:")) {
    option.per_stream = true;
    option.specifier = selector.size() > 2 ? selector.substr(2) : "";
  } else if (!selector.empty() && selector != "g") {
    Fail("Unsupported metadata target '" + selector + "' in -metadata:" + selector);
  }
  const size_t equals = text.find('=');
  // The key must be non-empty but the value may be empty: "title=" sets an empty title, while "=x"
  // fails.
  if (equals == std::string::npos || equals == 0) {
    Fail("Invalid -metadata value '" + text + "' (expected key=value)");
  }
  option.key = text.substr(0, equals);
  option.value = text.substr(equals + 1);
  return option;
}

double ParseSeconds(const std::string& name, const std::string& text) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    // The whole text must be a non-negative number: "0.5" passes, while "1s" and "-1" fail.
    if (used == text.size() && value >= 0) return value;
  } catch (const std::logic_error&) {
  }
  Fail("Invalid value '" + text + "' for option '" + name + "'");
}

// Codec selectors whose name carries the media type.
const std::map<std::string, std::string>& CodecAliases() {
  // Maps each codec option name to the media type it implies. "c" and "codec" imply none, so their
  // selector is used alone.
  static const std::map<std::string, std::string> aliases = {
      {"c", ""}, {"codec", ""}, {"vcodec", "v"}, {"acodec", "a"}, {"scodec", "s"}, {"dcodec", "d"}};
  return aliases;
}

std::string JoinSpecifiers(const std::string& type, const std::string& selector) {
  if (type.empty()) return selector;
  // ("", "a:1") gives "a:1", ("v", "") gives "v" and ("v", "0") gives "v:0", so "-vcodec:0" yields
  // the same specifier as "-c:v:0".
  return selector.empty() ? type : type + ":" + selector;
}

// The ffmpeg tool's own per-stream options for encoded streams.
std::vector<PerStreamValue>* EncodeSetting(OutputOptionSet& set, const std::string& name) {
  if (name == "vf" || name == "af" || name == "filter") return &set.filters;
  if (name == "s") return &set.sizes;
  if (name == "r") return &set.frame_rates;
  if (name == "pix_fmt") return &set.pixel_formats;
  if (name == "ar") return &set.sample_rates;
  if (name == "ac") return &set.channel_counts;
  if (name == "aspect") return &set.aspects;
  if (name == "q" || name == "qscale") return &set.qscales;
  if (name == "force_key_frames") return &set.key_frames;
  return nullptr;
}

void ParseGeneric(OutputOptionSet& set, const std::string& name, const std::string& selector,
                  const std::string& value) {
  // A name may belong to both owners; it is then recorded in both places with the same value.
  const OptionOwners owners = FindOptionOwners(name);
  if (!owners.Any()) Fail("Unrecognized option '" + name + "'");
  if (owners.format) {
    set.format_options.Set(name.c_str(), value.c_str());
    if (name == "movflags") set.movflags_given = true;
  }
  if (owners.codec) set.codec_options.push_back({name, selector, value});
}

}  // namespace

OutputOptionSet OutputOptionSet::Parse(const std::string& text) {
  OutputOptionSet set;
  OptionWords words(TokenizeOptions(text));
  std::string name, selector;
  while (!words.Done()) {
    words.NextOption(name, selector);
    if (name == "vn") {
      set.no_video = true;
    } else if (name == "an") {
      set.no_audio = true;
    } else if (name == "sn") {
      set.no_subtitle = true;
    } else if (name == "dn") {
      set.no_data = true;
    } else if (name == "y" || name == "n") {
      // Overwrite switches: outputs are always (re)written.
    } else if (name == "f") {
      // A repeated -f or -muxdelay replaces the earlier value, while list options append.
      set.format = words.Value(name);
    } else if (name == "map") {
      set.maps.push_back(ParseMap(words.Value(name)));
    } else if (auto alias = CodecAliases().find(name); alias != CodecAliases().end()) {
      set.codecs.push_back({JoinSpecifiers(alias->second, selector), words.Value(name)});
    } else if (auto list = EncodeSetting(set, name); list != nullptr) {
      // -vf and -af pin their filters to video or audio. -filter, like the other settings, uses
      // only its selector.
      const std::string type = name == "vf" ? "v" : name == "af" ? "a" : "";
      list->push_back({JoinSpecifiers(type, selector), words.Value(name)});
    } else if (name == "bsf") {
      set.bitstream_filters.push_back({selector, words.Value(name)});
    } else if (name == "metadata") {
      set.metadata.push_back(ParseMetadata(selector, words.Value(name)));
    } else if (name == "muxdelay") {
      set.mux_delay_seconds = ParseSeconds(name, words.Value(name));
    } else if (name == "muxpreload") {
      // The value is still checked, so a malformed -muxpreload fails like any other option even
      // though nothing is kept.
      ParseSeconds(name, words.Value(name));  // the muxers take no preload
    } else if (name == "streamid") {
      set.stream_ids.push_back(ParseStreamId(words.Value(name)));
    } else if (name == "b" && selector.empty()) {
      // The ffmpeg tool reads a bare -b as the video bit rate.
      ParseGeneric(set, name, "v", words.Value(name));
    } else {
      ParseGeneric(set, name, selector, words.Value(name));
    }
  }
  return set;
}

}  // namespace vorn::media
