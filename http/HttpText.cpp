#include "http/HttpText.h"

#include <algorithm>
#include <exception>

#include "http/HttpProt.h"

namespace httptext {

std::string Copy(std::string_view S, std::int64_t Index, std::int64_t Count) {
  const auto Size = static_cast<std::int64_t>(S.size());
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
  std::size_t P = 0;
  while (P < S.size() && S[P] == ' ') ++P;
  bool Negative = false;
  if (P < S.size() && (S[P] == '+' || S[P] == '-')) Negative = S[P++] == '-';
  if (P == S.size()) return false;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t N = 0;
  for (; P < S.size(); ++P) {
    if (S[P] < '0' || S[P] > '9') return false;
    const int D = S[P] - '0';
    if (N < (INT64_MIN + D) / 10) return false;
    N = N * 10 - D;
  }
  if (!Negative) {
    if (N == INT64_MIN) return false;
    N = -N;
  }
  if (N < Min || N > Max) return false;
  Value = N;
  return true;
}

std::uint16_t CurrentErrorCode() {
  if (!std::current_exception()) return 0;
  try {
    throw;
  } catch (const EHttpException& E) {
    return E.ErrorCode();
  } catch (...) {
    return 0;
  }
}

}  // namespace httptext
