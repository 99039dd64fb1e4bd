#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/FileContents.h"

namespace platform {
namespace {

// Only spaces and tabs surround names and values; other bytes are part of them.
std::string_view Trim(std::string_view text) {
  return ascii::TrimmedView(text, " \t");
}

using ascii::EqualsNoCase;

// The file as lines without their "\n"; a CR before it stays in the line, so lines we do not
// touch are written back byte for byte.
struct TProfileText {
  std::vector<std::string> Lines;
  bool CrLf = false;  // the file's own line ends are CR LF; new lines follow suit
};

TProfileText SplitLines(std::string_view contents) {
  TProfileText text;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t stop = contents.find('\n', start);
    if (stop == std::string_view::npos) stop = contents.size();
    text.Lines.emplace_back(contents.substr(start, stop - start));
    start = stop + 1;
  }
  text.CrLf =
      !text.Lines.empty() && !text.Lines.front().empty() && text.Lines.front().back() == '\r';
  return text;
}

bool IsBlank(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Trim(line).empty();
}

std::string JoinLines(const TProfileText& text) {
  std::string contents;
  for (const auto& line : text.Lines) {
    contents += line;
    contents += '\n';
  }
  return contents;
}

struct TLine {
  enum Kind { Other, Section, Key } What = Other;
  std::string_view Name;   // section or key name, trimmed
  std::string_view Value;  // key value, trimmed
};

TLine ParseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return {};
  if (line.front() == '[') {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return {};
    return {TLine::Section, Trim(line.substr(1, close - 1)), {}};
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return {TLine::Key, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where a key is, or would go, in the first section of the given name.
struct TPlace {
  int SectionLine = -1;  // -1: no such section
  int KeyLine = -1;      // -1: no such key in it
  int LastEntry = -1;    // the section's header or its last key line: new keys go after it
};

TPlace Locate(const TProfileText& text, std::string_view section, std::string_view key) {
  TPlace place;
  for (int i = 0; i < static_cast<int>(text.Lines.size()); ++i) {
    const TLine line = ParseLine(text.Lines[static_cast<std::size_t>(i)]);
    if (line.What == TLine::Section) {
      if (place.SectionLine >= 0) break;
      if (EqualsNoCase(line.Name, section)) place.SectionLine = place.LastEntry = i;
    } else if (line.What == TLine::Key && place.SectionLine >= 0) {
      place.LastEntry = i;
      if (place.KeyLine < 0 && EqualsNoCase(line.Name, key)) place.KeyLine = i;
    }
  }
  return place;
}

std::optional<int> ParseInteger(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<int>(value);
  }
  const std::optional<std::int64_t> value = ascii::ParseDecimal(text, INT_MIN, INT_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

void CheckNames(std::string_view section, std::string_view key) {
  const bool badSection =
      section.empty() || section.find_first_of("]\r\n") != std::string_view::npos;
  const bool badKey = key.empty() || key.find_first_of("=\r\n") != std::string_view::npos ||
                      key.front() == '[' || key.front() == ';' || key.front() == '#';
  if (badSection) throw std::invalid_argument("Invalid profile section name");
  if (badKey) throw std::invalid_argument("Invalid profile key name");
}

}  // namespace

std::error_code TIniFile::Load() const {
  const std::error_code error = ReadFileContents(FileName_, Contents_, MaxFileSize);
  Loaded_ = true;
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue, std::size_t maxLength) const {
  if (!Loaded_) Load();
  const TProfileText text = SplitLines(Contents_);
  const TPlace place = Locate(text, Trim(section), Trim(key));
  if (place.KeyLine < 0) return defaultValue;
  const TLine line = ParseLine(text.Lines[static_cast<std::size_t>(place.KeyLine)]);
  return std::string(line.Value.substr(0, maxLength));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::string value = ReadString(section, key, std::string());
  return ParseInteger(value).value_or(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  CheckNames(section, key);

  std::string contents;
  const std::error_code readError = ReadFileContents(FileName_, contents, MaxFileSize);
  const bool existed = !readError;
  if (readError && readError != std::errc::no_such_file_or_directory) {
    // Writing over a file we could not read would lose everything else in it. A link is
    // different: the write replaces the link, and whatever it points to stays as it is.
    if (!IsSymbolicLink(FileName_)) {
      throw EIniFileException("Unable to write to " + FileName_, readError);
    }
    contents.clear();
  }

  TProfileText text = SplitLines(contents);
  const std::string eol = text.CrLf ? "\r" : "";
  std::string entry(key);
  entry += '=';
  for (const char c : value) {
    if (c != '\r' && c != '\n') entry += c;
  }
  entry += eol;

  const TPlace place = Locate(text, section, key);
  auto& lines = text.Lines;
  if (place.KeyLine >= 0) {
    lines[static_cast<std::size_t>(place.KeyLine)] = std::move(entry);
  } else if (place.SectionLine >= 0) {
    lines.insert(lines.begin() + place.LastEntry + 1, std::move(entry));
  } else {
    if (!lines.empty() && !IsBlank(lines.back())) {
      lines.push_back(eol);  // a blank line between sections
    }
    lines.push_back("[" + std::string(section) + "]" + eol);
    lines.push_back(std::move(entry));
  }

  std::string updated = JoinLines(text);
  // A file the next read would refuse would lose every value in it.
  if (updated.size() > MaxFileSize) {
    throw EIniFileException("Unable to write to " + FileName_,
                            std::make_error_code(std::errc::file_too_large));
  }
  // Nothing to change, unless the file is a link or open to others: the write mends those.
  const bool unchanged = existed && updated == contents && IsPrivateRegularFile(FileName_);
  if (!unchanged) {
    if (const std::error_code error = ReplaceFileContents(FileName_, updated)) {
      throw EIniFileException("Unable to write to " + FileName_, error);
    }
  }
  Contents_ = std::move(updated);
  Loaded_ = true;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace platform
