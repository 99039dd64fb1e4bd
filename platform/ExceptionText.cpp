/*
 * Rethrows the exception being handled to read its message.
 */
#include "platform/ExceptionText.h"

#include <exception>

namespace platform {

std::string CurrentExceptionText(std::string_view fallback) {
  std::string text;
  // A bare throw with no current exception would call std::terminate.
  if (!std::current_exception()) return std::string(fallback);
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace platform
