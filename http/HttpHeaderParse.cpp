// Reading the status line and the fields of a response header.

#include "http/HttpHeaderParse.h"

#include <algorithm>

#include "http/HttpError.h"
#include "http/HttpText.h"

namespace http {

using text::Copy;
using text::LowerCase;

namespace {
// Characters of a malformed status code quoted in the failure.
constexpr std::size_t kShownStatusLength = 20;
}  // namespace

bool ParseStatusLine(const std::string& Line, std::int32_t& Status, std::string& Reason) {
  if (!text::StartsWith(Line, "HTTP/1.0") && !text::StartsWith(Line, "HTTP/1.1")) return false;
  // The code is exactly three digits: "2000" is no 200 followed by a reason.
  std::string Number = Copy(Line, 10, 3);
  if (Number.size() == 3 && Number.find(' ') == std::string::npos) {
    // The whole of what stands there, to say what was wrong with it (a long run shortened).
    const std::size_t End = std::min(Line.find(' ', 12), Line.size());
    Number = Line.substr(9, End - 9);
    if (Number.size() > kShownStatusLength) Number = Number.substr(0, kShownStatusLength) + "...";
  }
  const bool Digits = Number.size() == 3 && std::all_of(Number.begin(), Number.end(), [](char C) {
                        return C >= '0' && C <= '9';
                      });
  if (!Digits)
    throw EHttpException("Invalid status line: '" + Number + "' is not a valid status code",
                         httpInvalidStatus);
  Status = std::stoi(Number);
  Reason = Copy(Line, 14, static_cast<std::int64_t>(Line.size()));
  return true;
}

bool SplitHeaderField(const std::string& Line, std::string& Name, std::string& Value) {
  const std::size_t Colon = Line.find(':');
  if (Colon == std::string::npos) return false;
  std::size_t P = Colon + 1;
  // Spaces after the colon are skipped, never the line's last character.
  while (P + 1 < Line.size() && Line[P] == ' ') ++P;
  Name = LowerCase(std::string_view(Line).substr(0, Colon));
  Value = Line.substr(P);
  return true;
}

std::int64_t ParseContentLength(const std::string& Value) {
  // One value, or a list of equal ones ("5, 5").
  std::int64_t Length = -1;
  std::size_t From = 0;
  for (;;) {
    const std::size_t Comma = Value.find(',', From);
    const std::string Text = text::TrimBlanks(
        std::string_view(Value).substr(From, Comma == std::string::npos ? Comma : Comma - From));
    std::int64_t One = 0;
    if (!text::ParseInteger(Text, INT64_MIN, INT64_MAX, One) || One < 0 ||
        (Length >= 0 && One != Length) || Text.find_first_of("+-") != std::string::npos)
      throw EHttpException("Invalid Content-Length: '" + text::TrimBlanks(Value) + "'",
                           httpInvalidFraming);
    Length = One;
    if (Comma == std::string::npos) return Length;
    From = Comma + 1;
  }
}

bool EndsChunked(const std::string& Value) {
  // The last coding decides; other codings are not undone.
  std::string Last = Value;
  if (const std::size_t Comma = Last.rfind(','); Comma != std::string::npos)
    Last = Last.substr(Comma + 1);
  return LowerCase(text::TrimBlanks(Last)) == "chunked";
}

void ParseContentRange(const std::string& Value, std::string& Begin, std::string& End) {
  const std::size_t D = Value.find('-');
  const std::size_t S = Value.find('/');
  const std::int64_t DPos = D == std::string::npos ? 0 : static_cast<std::int64_t>(D) + 1;
  const std::int64_t SPos = S == std::string::npos ? 0 : static_cast<std::int64_t>(S) + 1;
  Begin = Copy(Value, 7, DPos - 7);
  End = Copy(Value, DPos + 1, SPos - DPos - 1);
}

}  // namespace http
