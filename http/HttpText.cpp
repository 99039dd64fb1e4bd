/*
 * Stateless helpers: slicing that tolerates bad positions, strict number parsing, and a lookup of
 * the error being handled.
 */
#include "http/HttpText.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "http/HttpProt.h"
#include "platform/AsciiText.h"

namespace http::text {

std::string Copy(std::string_view S, std::int64_t Index, std::int64_t Count) {
  const auto Size = static_cast<std::int64_t>(S.size());
  // A start before 1 uses up Count on positions that do not exist: Index -1 with Count 5 leaves 3
  // characters.
  if (Index < 1) {
    Count += Index - 1;
    Index = 1;
  }
  if (Count <= 0 || Index > Size) return {};
  Count = std::min(Count, Size - Index + 1);
  return std::string(
      S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(Count)));
}

bool ParseInteger(std::string_view S, std::int64_t Min, std::int64_t Max, std::int64_t& Value) {
  const std::size_t First = std::min(S.find_first_not_of(' '), S.size());
  const std::optional<std::int64_t> N = platform::ascii::ParseDecimal(S.substr(First), Min, Max);
  if (!N) return false;
  Value = *N;
  return true;
}

std::uint16_t CurrentErrorCode() {
  if (!std::current_exception()) return 0;
  try {
    // Rethrowing is what reveals the exception's type; with none active a bare throw would
    // terminate the program, hence the check above.
    throw;
  } catch (const EHttpException& E) {
    return E.ErrorCode();
  } catch (...) {
    return 0;
  }
}

}  // namespace http::text
