/*
 * Percent-encodes URL text byte by byte and reads a leading scheme, without checking the rest of
 * the URL.
 */
#include "http/RequestTarget.h"

namespace http {

std::string EncodeUnsafeBytes(std::string_view Text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    // Where char is signed, bytes from 128 up are negative and would index outside kHex; unsigned,
    // 0xC3 gives "%C3".
    const auto B = static_cast<unsigned char>(C);
    if (B <= 0x20 || B >= 0x7F) {
      Out += '%';
      Out += kHex[B >> 4];
      Out += kHex[B & 0x0F];
    } else {
      Out += C;
    }
  }
  return Out;
}

std::string RequestTarget(std::string_view Target) {
  return EncodeUnsafeBytes(Target.substr(0, Target.find('#')));
}

std::string UrlScheme(std::string_view Value) {
  auto Alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
  if (Value.empty() || !Alpha(Value[0])) return std::string();
  std::size_t P = 1;
  while (P < Value.size() && (Alpha(Value[P]) || (Value[P] >= '0' && Value[P] <= '9') ||
                              Value[P] == '+' || Value[P] == '-' || Value[P] == '.'))
    ++P;
  // The colon must directly follow the scheme characters: "a/b:c" stops at "/" and gives none, but
  // "localhost:80" gives "localhost".
  if (P >= Value.size() || Value[P] != ':') return std::string();
  return std::string(Value.substr(0, P));
}

}  // namespace http
