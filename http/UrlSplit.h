#pragma once

// URL splitting and the small string helpers used around it. All are pure
// functions: no state, no failures; malformed input yields whatever parts can
// be found, often empty ones.

#include <cstddef>
#include <string>
#include <string_view>

// Splits URL into its parts. Proto, User, Pass, Host and Port are outputs.
// Path is both: on entry it is the base against which a URL beginning with
// "./" or "../" is resolved; on return it holds the path of URL (query
// included). Every output is emptied first, so a part the URL does not supply
// comes back empty; callers apply their own defaults ("http", "80", "/").
// URL may be the same object as one of the outputs. A host in brackets (an IPv6
// literal, "[::1]") comes back whole, brackets included.
void SplitUrl(const std::string& URL, std::string& Proto, std::string& User, std::string& Pass,
              std::string& Host, std::string& Port, std::string& Path);

// Zero-based start of the last occurrence of Sub in S, or std::string::npos
// when there is none (also when S or Sub is empty).
std::size_t LastPos(std::string_view Sub, std::string_view S);

// S up to and including its last "/" or ":" before the first "?"; empty when
// there is none. "/dir/page.htm?x=/y" gives "/dir/".
std::string UrlBase(std::string_view S);

// Gives FName the extension Ext (given without a dot): replaces what follows
// the last "." or appends "." and Ext when FName has no dot.
void ReplaceExt(std::string& FName, std::string_view Ext);

namespace http {

// The address a URL's host stands for: brackets removed and an encoded zone separator
// decoded ("[fe80::1%25eth0]" gives "fe80::1%eth0"); any other host as it is.
std::string UrlHostAddress(std::string_view Host);

// The host as it goes into "Host:" and absolute request targets: a zone of a bracketed
// literal is left out, since it means something only on this machine ("[fe80::1]").
std::string UrlHostForRequest(std::string_view Host);

}  // namespace http
