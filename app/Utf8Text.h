#pragma once
// Reading UTF-8 without trusting it: bytes from the network or a file may be anything.

#include <cstddef>
#include <string_view>

// The length of the valid UTF-8 sequence at the start of bytes, with the character it encodes
// in codePoint; 0 when there is none there (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a cut end, or no bytes at all).
std::size_t Utf8SequenceLength(std::string_view bytes, char32_t& codePoint);

// Every byte of text belongs to a valid UTF-8 sequence (the empty text included).
bool IsValidUtf8(std::string_view text);
