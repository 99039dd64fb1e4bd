/*
 * Keeps text as a vector of lines without their breaks, splitting on input and joining on output.
 */
#include "platform/StringList.h"

namespace platform {

int TStringList::Add(std::string line) {
  Lines_.push_back(std::move(line));
  return Count() - 1;
}

std::string TStringList::Text() const {
  std::string text;
  std::size_t length = 0;
  // One extra byte per line for its break, so the appends below need no reallocation.
  for (const auto& line : Lines_) length += line.size() + 1;
  text.reserve(length);
  for (const auto& line : Lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  Lines_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      Lines_.emplace_back(text.substr(start));
      break;
    }
    Lines_.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
    // CR LF is one break: in "a\r\nb" stop is 1 and start goes to 2, then 3, so no empty line
    // appears.
    if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void TStringList::LoadFromStream(TStream& stream) {
  std::string text;
  char chunk[8192];
  for (;;) {
    const std::int64_t got = stream.Read(chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  // Split only once everything is read, since a CR LF pair may straddle two chunks.
  SetText(text);
}

}  // namespace platform
