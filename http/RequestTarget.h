#pragma once
// Internal to the HTTP client: what may stand in a request line's target and in the Host
// field, whatever a typed URL or a server's Location holds.

#include <string>
#include <string_view>

namespace http {

// Target without its fragment ("#..." is never sent), every byte that may not stand in a
// request line percent-encoded: space, control characters, DEL and bytes of 128 and up.
// A "%" is kept as it is, so a target already encoded stays unchanged.
std::string RequestTarget(std::string_view Target);

// Text with the same bytes percent-encoded, nothing dropped.
std::string EncodeUnsafeBytes(std::string_view Text);

// The scheme a URL or a Location value starts with ("ftp" for "ftp://host/x", "mailto" for
// "mailto:a@b"), as written; empty when it starts with none (a path, a relative name).
std::string UrlScheme(std::string_view Value);

}  // namespace http
