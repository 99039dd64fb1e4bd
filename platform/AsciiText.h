#pragma once
// Byte-string helpers for protocol and file texts. Case is folded for "A" to "Z" only, whatever
// the locale says: a header name, a scheme or a profile key means the same under every locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ascii {

constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Without leading and trailing blanks and control characters (bytes up to 32).
std::string_view TrimmedView(std::string_view text);
std::string TrimBlanks(std::string_view text);
// Without leading and trailing bytes out of `blanks`.
std::string_view TrimmedView(std::string_view text, std::string_view blanks);

// A decimal integer: an optional sign, then digits and nothing else, within [min, max].
// Nothing for anything else (empty text and blanks included): each caller decides what
// may stand around a number in its own text.
std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min, std::int64_t max);

}  // namespace platform::ascii
