#pragma once
// Internal to the HTTP client: the small text operations of header parsing. Positions
// given to Copy count from 1, as the protocol texts are described.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/AsciiText.h"

namespace http::text {

using platform::ascii::LowerCase;
using platform::ascii::StartsWith;
using platform::ascii::TrimBlanks;
using platform::ascii::UpperCase;

// Count characters of S from the 1-based position Index; positions outside S and
// counts of 0 or less give fewer characters, never a failure.
std::string Copy(std::string_view S, std::int64_t Index, std::int64_t Count);

// A decimal integer with optional leading spaces and sign, nothing behind it, within
// [Min, Max]. False for anything else (empty text included).
bool ParseInteger(std::string_view S, std::int64_t Min, std::int64_t Max, std::int64_t& Value);

// Call only inside a catch block: the ErrorCode of the EHttpException being handled; 0 for
// any other exception. Its text comes from platform::CurrentExceptionText.
std::uint16_t CurrentErrorCode();

}  // namespace http::text
