#pragma once
// Internal to the HTTP client: the small text operations of header parsing. Positions
// given to Copy count from 1, as the protocol texts are described.

#include <cstdint>
#include <string>
#include <string_view>

namespace httptext {

// Changes only "A" to "Z" (resp. "a" to "z"), whatever the locale says.
std::string LowerCase(std::string_view S);
std::string UpperCase(std::string_view S);

// Count characters of S from the 1-based position Index; positions outside S and
// counts of 0 or less give fewer characters, never a failure.
std::string Copy(std::string_view S, std::int64_t Index, std::int64_t Count);

// S without leading and trailing blanks and control characters (bytes up to 32).
std::string TrimBlanks(std::string_view S);

// A decimal integer with optional leading spaces and sign, nothing behind it, within
// [Min, Max]. False for anything else (empty text included).
bool ParseInteger(std::string_view S, std::int64_t Min, std::int64_t Max, std::int64_t& Value);

bool StartsWith(std::string_view S, std::string_view Prefix);

}  // namespace httptext
