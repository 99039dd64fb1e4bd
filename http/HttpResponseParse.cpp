// THttpCli: receiving the response, cutting its header into lines and taking in the status
// line and the header fields.

#include <algorithm>
#include <cstring>

#include "http/HttpHeaderParse.h"
#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "platform/ExceptionText.h"

namespace {

constexpr std::int32_t kLineRoom = THttpCli::kReceiveBufferSize - 1;

}  // namespace

void THttpCli::HandleDataAvailable(TCustomWSocket*, std::uint16_t) {
  if (Connection_.TunnelPhase) {
    ReceiveTunnelAnswer();
    return;
  }
  if (!Receiving() || Connection_.ResponseOver) {
    // Nothing of this connection is wanted any more; the socket keeps announcing what it
    // holds until it is read.
    char Discard[kLineRoom];
    ConnSocket_->ReceiveBytes(Discard, kLineRoom);
    return;
  }
  // Ahead of the rate limit's schedule, the body's bytes wait where they are.
  if (State_ == hsReceivingBody && HoldReceiveForRate()) return;
  const TSameRequest Same = SameRequest();
  std::string Failure;
  std::int32_t Error = httpReceiveFailed;
  try {
    ReceiveBlock();
    return;
  } catch (...) {
    Failure = platform::CurrentExceptionText();
    // Codes of our own pass; anything else (a handler's status, say) is no number of ours.
    const std::uint16_t Own = http::text::CurrentErrorCode();
    if (Own >= httpLineTooLong && Own <= httpReceiveFailed) Error = Own;
  }
  if (!Same() || !Receiving()) return;
  FailReception(Failure.empty() ? std::string("The response could not be received") : Failure,
                Error);
}

void THttpCli::ReceiveBlock() {
  std::int32_t& Length = Connection_.ReceiveLength;
  if (State_ == hsReceivingBody && Length == 0 &&
      (ConnSocket_->ReceivesInPlace(kLineRoom) || Connection_.RunAt < Connection_.Run.size())) {
    ReceiveBodyInPlace();
    return;
  }
  const std::int32_t Free = kLineRoom - Length;
  if (Free <= 0) throw EHttpException("HTTP line too long", httpLineTooLong);
  const std::int32_t Count = ConnSocket_->ReceiveBytes(ReceiveBuffer_.data() + Length, Free);
  if (Count <= 0) return;
  Timing_.Mark(http::THttpTimingRecorder::TStep::Received);
  Length += Count;
  ReceiveBuffer_[static_cast<std::size_t>(Length)] = 0;

  if (State_ == hsReceivingBody) {
    DeliverReceiveBuffer();
    return;
  }
  const auto SameConnection = platform::TStillOurs(LifeToken(), RequestSerial_, ConnectionSerial_);
  while (Connection_.ReceiveLength > 0) {
    char* Buf = ReceiveBuffer_.data();
    const std::int32_t Held = Connection_.ReceiveLength;
    const auto* Lf =
        static_cast<const char*>(std::memchr(Buf, '\n', static_cast<std::size_t>(Held)));
    if (Lf == nullptr) break;
    const auto LineLength = static_cast<std::int32_t>(Lf - Buf);
    const bool Cr = LineLength > 0 && Buf[LineLength - 1] == '\r';
    CurrentLine_.assign(Buf, static_cast<std::size_t>(LineLength - (Cr ? 1 : 0)));
    CurrentLineEnd_ = Cr ? "\r\n" : "\n";
    if (State_ == hsAwaitingHeader) {
      Response_.HeaderBytes += LineLength + 1;
      // A NUL inside a field is taken as a space, as HTTP allows a recipient to do,
      // rather than ending the value early or failing the whole response.
      std::replace(CurrentLine_.begin(), CurrentLine_.end(), '\0', ' ');
    }
    // The rest moves to the front, its terminating zero with it.
    const std::int32_t Rest = Held - LineLength - 1;
    std::memmove(Buf, Lf + 1, static_cast<std::size_t>(Rest) + 1);
    Connection_.ReceiveLength = Rest;

    if (Receiving() && !Connection_.ResponseOver) (this->*LineHandler_)();
    if (!SameConnection()) return;
  }
  // A full buffer without a line end can never become a line: fail now rather than when
  // (and if) more data comes.
  if (Connection_.ReceiveLength >= kLineRoom && State_ == hsAwaitingHeader &&
      !Connection_.ResponseOver)
    throw EHttpException("HTTP line too long", httpLineTooLong);
}

void THttpCli::ReceiveBodyInPlace() {
  // A handler reading on from inside a run: the run's other blocks come first. Its bytes
  // stay where they are, kept by the delivery that is still under way.
  if (Connection_.RunAt < Connection_.Run.size() &&
      (!DeliverRunBlocks() || !ConnSocket_->ReceivesInPlace(kLineRoom)))
    return;
  // Run keeps the socket's memory as it is until the delivery is over, also when a handler
  // destroys the client or reads on from inside it.
  TReceivedRun Run;
  // Paced, a read stays one block: a run would reach the stream as a burst of up to the
  // read-ahead's size, followed by a pause as long.
  const std::int32_t Max =
      Settings_.StreamRuns && Settings_.RateLimit == 0 ? net::TReadAhead::kMaxSize : kLineRoom;
  const std::int32_t Count = ConnSocket_->ReceiveInPlace(Run, Max);
  if (Count <= 0) return;
  Timing_.Mark(http::THttpTimingRecorder::TStep::Received);
  DeliverBodyBytes(std::string_view(Run.Data(), static_cast<std::size_t>(Count)));
}

void THttpCli::ProcessHeaderLine() {
  http::THttpResponseState& R = Response_;
  if (R.HeaderLines == 0 && !FireHeaderBegin()) return;
  ++R.HeaderLines;
  // The empty line that ends the header is no line of it, but its bytes are part of the
  // header's size, as are the status line's and every line end.
  if ((!CurrentLine_.empty() && R.HeaderLines > kMaxHeaderLines) || R.HeaderBytes > kMaxHeaderBytes)
    throw EHttpException("Header too large", httpHeaderTooLarge);

  if (http::text::UpperCase(CurrentLine_.substr(0, 6)) == "<HTML>") {
    // A document without status line and header: the body starts with this line.
    if (R.ContentType.empty()) R.ContentType = "text/html";
    // Without a header nothing frames the body: it runs to the close.
    R.Framing = http::THttpBodyFraming::UntilClose;
    if (!EnterState(hsReceivingBody)) return;
    const TStillOurs InBody = StillOurs();
    LineHandler_ = &THttpCli::DeliverBodyData;
    if (!FireHeaderEnd()) return;
    // Delivered as it came, line end included, so the stored document is the one sent.
    CurrentLine_ += CurrentLineEnd_;
    DeliverBodyData();
    if (!InBody()) return;
    if (Connection_.ReceiveLength > 0) DeliverReceiveBuffer();
    return;
  }

  if (CurrentLine_.empty()) {
    EndOfHeader();
    return;
  }

  const std::string Line = CurrentLine_;
  R.Headers.Add(Line);
  std::string Name, Value;
  if (!http::ParseStatusLine(Line, R.StatusCode, ReasonPhrase_) &&
      http::SplitHeaderField(Line, Name, Value) && !ProcessHeaderField(Name, Value))
    return;
  Raise(OnHeaderData);
}

bool THttpCli::ProcessHeaderField(const std::string& Name, const std::string& Value) {
  http::THttpResponseState& R = Response_;
  if (Name == "location") {
    TakeLocation(Value);
  } else if (Name == "content-length") {
    // Several fields must agree as well.
    const std::int64_t Length = http::ParseContentLength(Value);
    if (R.ContentLengthSeen && Length != R.ContentLength)
      throw EHttpException("Invalid Content-Length: " + std::to_string(R.ContentLength) + " and " +
                               std::to_string(Length),
                           httpInvalidFraming);
    R.ContentLengthSeen = true;
    R.ContentLength = Length;
  } else if (Name == "transfer-encoding") {
    // "chunked" last frames the body; a body of other codings runs to the close.
    R.Chunked = http::EndsChunked(Value);
  } else if (Name == "content-range") {
    http::ParseContentRange(Value, Settings_.ContentRangeBegin, Settings_.ContentRangeEnd);
  } else if (Name == "accept-ranges") {
    AcceptRanges_ = Value;
  } else if (Name == "content-type") {
    R.ContentType = http::text::LowerCase(Value);
  } else if (Name == "set-cookie") {
    bool Accept = true;
    return FireCookie(Value, Accept);
  }
  return true;
}

void THttpCli::FailReception(const std::string& Reason, std::int32_t Error) {
  // The response cannot be read on: the request ends now, as a failure, instead of waiting
  // for the server to close.
  Fail(Error, Reason);
  Response_.RelocationPending = false;
  Connection_.ResponseOver = true;
  Connection_.ReceiveLength = 0;
  FollowOnClose_ = false;
  CloseAndEnd();
}
