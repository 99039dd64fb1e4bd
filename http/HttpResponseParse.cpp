// THttpCli: receiving the response, cutting its header into lines and reading the status
// line and the header fields.

#include <algorithm>
#include <cstring>

#include "http/HttpProt.h"
#include "http/HttpText.h"

using httptext::Copy;
using httptext::LowerCase;

namespace {

constexpr std::int32_t kLineRoom = THttpCli::kReceiveBufferSize - 1;

}  // namespace

void THttpCli::HandleDataAvailable(TCustomWSocket*, std::uint16_t) {
  if (TunnelPhase_) {
    ReceiveTunnelAnswer();
    return;
  }
  ReceiveFrom(
      [this](char* Buffer, std::int32_t Size) { return ConnSocket_->ReceiveBytes(Buffer, Size); });
}

bool THttpCli::ReceiveFrom(const TReader& Read) {
  if (!Receiving() || ResponseOver_) {
    // Nothing of this connection is wanted any more; the socket keeps announcing what it
    // holds until it is read.
    char Discard[kLineRoom];
    return Read(Discard, kLineRoom) > 0;
  }
  const TSameRequest Same = SameRequest();
  std::string Failure;
  std::int32_t Error = httpReceiveFailed;
  try {
    return ReceiveBlock(Read);
  } catch (const EHttpException& E) {
    Failure = E.what();
    // Codes of our own pass; anything else (a handler's status, say) is no number of ours.
    if (E.ErrorCode() >= httpLineTooLong && E.ErrorCode() <= httpReceiveFailed)
      Error = E.ErrorCode();
  } catch (const std::exception& E) {
    Failure = E.what();
  } catch (...) {
  }
  if (!Same() || !Receiving()) return true;
  FailReception(Failure.empty() ? std::string("The response could not be received") : Failure,
                Error);
  return true;
}

bool THttpCli::ReceiveBlock(const TReader& Read) {
  const std::int32_t Free = kLineRoom - ReceiveLength_;
  if (Free <= 0) throw EHttpException("HTTP line too long", httpLineTooLong);
  const std::int32_t Count = Read(ReceiveBuffer_.data() + ReceiveLength_, Free);
  if (Count <= 0) return false;
  ReceiveLength_ += Count;
  ReceiveBuffer_[static_cast<std::size_t>(ReceiveLength_)] = 0;

  if (State_ == hsReceivingBody) {
    DeliverReceiveBuffer();
    return true;
  }
  const auto SameConnection = platform::TStillOurs(LifeToken(), RequestSerial_, ConnectionSerial_);
  while (ReceiveLength_ > 0) {
    char* Buf = ReceiveBuffer_.data();
    const auto* Lf =
        static_cast<const char*>(std::memchr(Buf, '\n', static_cast<std::size_t>(ReceiveLength_)));
    if (Lf == nullptr) break;
    const auto LineLength = static_cast<std::int32_t>(Lf - Buf);
    const bool Cr = LineLength > 0 && Buf[LineLength - 1] == '\r';
    CurrentLine_.assign(Buf, static_cast<std::size_t>(LineLength - (Cr ? 1 : 0)));
    CurrentLineEnd_ = Cr ? "\r\n" : "\n";
    if (State_ == hsAwaitingHeader) {
      HeaderBytes_ += LineLength + 1;
      // A NUL inside a field is taken as a space, as HTTP allows a recipient to do,
      // rather than ending the value early or failing the whole response.
      std::replace(CurrentLine_.begin(), CurrentLine_.end(), '\0', ' ');
    }
    // The rest moves to the front, its terminating zero with it.
    const std::int32_t Rest = ReceiveLength_ - LineLength - 1;
    std::memmove(Buf, Lf + 1, static_cast<std::size_t>(Rest) + 1);
    ReceiveLength_ = Rest;

    if (Receiving() && !ResponseOver_) (this->*LineHandler_)();
    if (!SameConnection()) return true;
  }
  // A full buffer without a line end can never become a line: fail now rather than when
  // (and if) more data comes.
  if (ReceiveLength_ >= kLineRoom && State_ == hsAwaitingHeader && !ResponseOver_)
    throw EHttpException("HTTP line too long", httpLineTooLong);
  return true;
}

void THttpCli::ProcessHeaderLine() {
  const TStillOurs Ours = StillOurs();
  if (HeaderLineCount_ == 0) {
    FireHeaderBegin();
    if (!Ours()) return;
  }
  ++HeaderLineCount_;
  // The empty line that ends the header is no line of it.
  if (!CurrentLine_.empty() &&
      (HeaderLineCount_ > kMaxHeaderLines || HeaderBytes_ > kMaxHeaderBytes))
    throw EHttpException("Header too large", httpHeaderTooLarge);

  if (httptext::UpperCase(CurrentLine_.substr(0, 6)) == "<HTML>") {
    // A document without status line and header: the body starts with this line.
    if (ContentType_.empty()) ContentType_ = "text/html";
    // Without a header nothing frames the body: it runs to the close.
    Framing_ = TBodyFraming::UntilClose;
    if (!EnterState(hsReceivingBody)) return;
    const TStillOurs InBody = StillOurs();
    LineHandler_ = &THttpCli::DeliverBodyData;
    FireHeaderEnd();
    if (!InBody()) return;
    // Delivered as it came, line end included, so the stored document is the one sent.
    CurrentLine_ += CurrentLineEnd_;
    DeliverBodyData();
    if (!InBody()) return;
    if (ReceiveLength_ > 0) DeliverReceiveBuffer();
    return;
  }

  if (CurrentLine_.empty()) {
    EndOfHeader();
    return;
  }

  const std::string Line = CurrentLine_;
  ResponseHeaders_.Add(Line);
  if (httptext::StartsWith(Line, "HTTP/1.0") || httptext::StartsWith(Line, "HTTP/1.1")) {
    const std::string Number = Copy(Line, 10, 3);
    std::int64_t Status = 0;
    if (!httptext::ParseInteger(Number, INT32_MIN, INT32_MAX, Status))
      throw EHttpException("Invalid status line: '" + Number + "' is not a valid status code",
                           httpInvalidStatus);
    StatusCode_ = static_cast<std::int32_t>(Status);
    ReasonPhrase_ = Copy(Line, 14, static_cast<std::int64_t>(Line.size()));
  } else if (const std::size_t Colon = Line.find(':'); Colon != std::string::npos) {
    std::size_t P = Colon + 1;
    // Spaces after the colon are skipped, never the line's last character.
    while (P + 1 < Line.size() && Line[P] == ' ') ++P;
    ProcessHeaderField(LowerCase(std::string_view(Line).substr(0, Colon)), Line.substr(P));
    if (!Ours()) return;
  }
  if (OnHeaderData) OnHeaderData(this);
}

void THttpCli::ProcessHeaderField(const std::string& Name, const std::string& Value) {
  if (Name == "location") {
    TakeLocation(Value);
  } else if (Name == "content-length") {
    // One value, or a list of equal ones ("5, 5"); several fields must agree as well.
    std::int64_t Length = -1;
    std::size_t From = 0;
    for (;;) {
      const std::size_t Comma = Value.find(',', From);
      const std::string Text = httptext::TrimBlanks(
          std::string_view(Value).substr(From, Comma == std::string::npos ? Comma : Comma - From));
      std::int64_t One = 0;
      if (!httptext::ParseInteger(Text, INT64_MIN, INT64_MAX, One) || One < 0 ||
          (Length >= 0 && One != Length) || Text.find_first_of("+-") != std::string::npos)
        throw EHttpException("Invalid Content-Length: '" + httptext::TrimBlanks(Value) + "'",
                             httpInvalidFraming);
      Length = One;
      if (Comma == std::string::npos) break;
      From = Comma + 1;
    }
    if (ContentLengthSeen_ && Length != ContentLength_)
      throw EHttpException("Invalid Content-Length: " + std::to_string(ContentLength_) + " and " +
                               std::to_string(Length),
                           httpInvalidFraming);
    ContentLengthSeen_ = true;
    ContentLength_ = Length;
  } else if (Name == "transfer-encoding") {
    // The last coding decides: "chunked" there frames the body; other codings are not
    // undone, and such a body runs to the close.
    std::string Last = Value;
    if (const std::size_t Comma = Last.rfind(','); Comma != std::string::npos)
      Last = Last.substr(Comma + 1);
    Chunked_ = LowerCase(httptext::TrimBlanks(Last)) == "chunked";
  } else if (Name == "content-range") {
    // "bytes 100-199/1000": the first and the last byte.
    const std::size_t D = Value.find('-');
    const std::size_t S = Value.find('/');
    const std::int64_t DPos = D == std::string::npos ? 0 : static_cast<std::int64_t>(D) + 1;
    const std::int64_t SPos = S == std::string::npos ? 0 : static_cast<std::int64_t>(S) + 1;
    ContentRangeBegin_ = Copy(Value, 7, DPos - 7);
    ContentRangeEnd_ = Copy(Value, DPos + 1, SPos - DPos - 1);
  } else if (Name == "accept-ranges") {
    AcceptRanges_ = Value;
  } else if (Name == "content-type") {
    ContentType_ = LowerCase(Value);
  } else if (Name == "set-cookie") {
    bool Accept = true;
    FireCookie(Value, Accept);
  }
}

void THttpCli::FailReception(const std::string& Reason, std::int32_t Error) {
  // The response cannot be read on: the request ends now, as a failure, instead of waiting
  // for the server to close.
  StatusCode_ = 404;
  ReasonPhrase_ = Reason;
  CompletionError_ = Error;
  RelocationPending_ = false;
  ResponseOver_ = true;
  ReceiveLength_ = 0;
  FollowOnClose_ = false;
  CloseAndEnd();
}
