#pragma once
// Internal to the socket unit: the small text helpers its messages need.

#include <cstdarg>
#include <string>

namespace net {

// printf-style formatting into a string.
std::string WSocketFormat(const char* Format, ...) __attribute__((format(printf, 1, 2)));
std::string WSocketFormatV(const char* Format, va_list Args);

}  // namespace net
