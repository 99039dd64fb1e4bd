#include "http/HttpExtraHeaders.h"

#include <algorithm>
#include <string_view>

#include "platform/AsciiText.h"

namespace http {

namespace {

std::string_view NameOf(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii::StartsWithNoCase(a, b);
}

// Lines the user meant for the host named first: a relocation elsewhere must not carry them.
bool FirstHostOnly(std::string_view name) {
  for (std::string_view own : {"Host", "Authorization", "Cookie"}) {
    if (SameName(name, own)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> MergeExtraHeaders(std::vector<std::string> Lines,
                                           const std::vector<std::string>& Extra, bool OtherHost) {
  // Only composed lines are replaced: two extra lines of one name are both sent.
  std::size_t composed = Lines.size();
  for (const std::string& line : Extra) {
    const std::string_view name = NameOf(line);
    if (name.empty() || (OtherHost && FirstHostOnly(name))) continue;
    std::string_view value = std::string_view(line).substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    const auto end = Lines.begin() + static_cast<std::ptrdiff_t>(composed);
    const auto same =
        std::find_if(Lines.begin() + (composed > 0 ? 1 : 0), end,
                     [name](const std::string& l) { return SameName(NameOf(l), name); });
    if (same == end) {
      if (!value.empty()) Lines.push_back(line);
    } else if (value.empty()) {
      Lines.erase(same);
      --composed;
    } else {
      *same = line;
    }
  }
  return Lines;
}

}  // namespace http
