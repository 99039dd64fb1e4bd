/*
 * Formats printf-style text into a string by measuring first and writing second.
 */
#include <cstdarg>
#include <cstdio>

#include "net/WSocketText.h"

namespace net {

std::string WSocketFormatV(const char* Format, va_list Args) {
  va_list copy;
  // Measuring consumes a va_list, so it gets a copy and Args stays fresh for the write below.
  va_copy(copy, Args);
  int n = std::vsnprintf(nullptr, 0, Format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), Format, Args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string WSocketFormat(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::string text = WSocketFormatV(Format, args);
  va_end(args);
  return text;
}

}  // namespace net
