#pragma once
// Internal to the HTTP client: the caller's own header lines merged into a composed request.

#include <string>
#include <vector>

namespace http {

// Lines is a composed request (its first line the request line). Each of Extra ("Name: value")
// replaces the first line of the same name (case ignored) where it stood, or is added at the
// end; "Name:" with nothing after the colon removes that line and adds none. When
// OtherHost, lines that speak for the first host only - Host, Authorization, Cookie - are not
// sent.
std::vector<std::string> MergeExtraHeaders(std::vector<std::string> Lines,
                                           const std::vector<std::string>& Extra, bool OtherHost);

}  // namespace http
