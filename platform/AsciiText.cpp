/*
 * Compares, folds, trims and parses byte strings without consulting the locale. Case-blind
 * comparison folds both sides byte by byte, and equality is a prefix test between texts of equal
 * length. The trimming functions that return views point into the caller's text, so that text must
 * outlive them.
 */
#include "platform/AsciiText.h"

namespace platform::ascii {

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Lower(c);
  return result;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Upper(c);
  return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string_view TrimmedView(std::string_view text) {
  // The cast keeps bytes from 128 up, negative where char is signed, from counting as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string TrimBlanks(std::string_view text) {
  return std::string(TrimmedView(text));
}

std::string_view TrimmedView(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
  std::size_t p = 0;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p == text.size()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t n = 0;
  for (; p < text.size(); ++p) {
    if (text[p] < '0' || text[p] > '9') return std::nullopt;
    const int digit = text[p] - '0';
    // Division truncates toward zero, so the bound is the smallest n for which n * 10 - digit
    // still fits: for digit 8 it is -922337203685477580, for digit 9 it is one higher.
    if (n < (INT64_MIN + digit) / 10) return std::nullopt;
    n = n * 10 - digit;
  }
  if (!negative) {
    // Its positive counterpart, 9223372036854775808, is one past INT64_MAX.
    if (n == INT64_MIN) return std::nullopt;
    n = -n;
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

}  // namespace platform::ascii
