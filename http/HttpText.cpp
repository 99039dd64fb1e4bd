#include "http/HttpText.h"

#include <algorithm>

namespace httptext {

std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return R;
}

std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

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

std::string TrimBlanks(std::string_view S) {
  auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  std::size_t B = 0, E = S.size();
  while (B < E && Blank(S[B])) ++B;
  while (E > B && Blank(S[E - 1])) --E;
  return std::string(S.substr(B, E - B));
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

bool StartsWith(std::string_view S, std::string_view Prefix) {
  return S.substr(0, Prefix.size()) == Prefix;
}

}  // namespace httptext
