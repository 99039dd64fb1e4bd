#pragma once
// The SOCKS levels a connection can be set to, checked in one place for the socket, the HTTP
// client and the command line alike.

#include <string>
#include <string_view>

namespace net {

// The level Value names, as the socket holds it: "4", "4A" or "5" ("4a" is taken for "4A").
// Empty for anything else, which every setter refuses.
inline std::string SocksLevelOf(std::string_view Value) {
  if (Value == "4" || Value == "5" || Value == "4A") return std::string(Value);
  if (Value == "4a") return "4A";
  return std::string();
}

}  // namespace net
