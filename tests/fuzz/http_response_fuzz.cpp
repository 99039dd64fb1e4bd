// Feeds arbitrary bytes, as the lines of a response header, to the steps that read them: the
// status line, a field's name and value, and the values that frame the body. Besides
// crashes it checks that a failure is always one of the client's own, with its number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/HttpError.h"
#include "http/HttpHeaderParse.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

void ReadLine(const std::string& Line) {
  try {
    std::int32_t Status = 0;
    std::string Reason, Name, Value;
    if (ParseStatusLine(Line, Status, Reason) || !SplitHeaderField(Line, Name, Value)) return;
    if (Name == "content-length") Check(ParseContentLength(Value) >= 0);
    if (Name == "transfer-encoding") EndsChunked(Value);
    if (Name == "content-range") {
      std::string Begin, End;
      ParseContentRange(Value, Begin, End);
      Check(Begin.size() + End.size() <= Value.size());
    }
  } catch (const EHttpException& E) {
    Check(E.ErrorCode() == httpInvalidStatus || E.ErrorCode() == httpInvalidFraming);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  std::size_t From = 0;
  while (From <= Text.size()) {
    const std::size_t Lf = Text.find('\n', From);
    const std::size_t End = Lf == std::string_view::npos ? Text.size() : Lf;
    ReadLine(std::string(Text.substr(From, End - From)));
    if (Lf == std::string_view::npos) break;
    From = Lf + 1;
  }
  return 0;
}
