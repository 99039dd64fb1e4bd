// THttpCli: composing the request header and sending the body of PUT and POST.

#include <algorithm>

#include "http/HttpExtraHeaders.h"
#include "http/HttpProt.h"
#include "http/HttpRequestLines.h"
#include "http/HttpText.h"
#include "net/SendBatch.h"
#include "platform/ExceptionText.h"
#include "platform/Timer.h"

void THttpCli::AppendRequestLine(const std::string& Line) {
  std::string S = Line;
  if (OnCommand) OnCommand(this, S);
  RequestBuffer_ += S;
  RequestBuffer_ += "\r\n";
}

void THttpCli::SendRequest(const std::string& Method) {
  http::THttpRequestRun& R = Request_;
  if (SendsBody()) {
    if (Settings_.UploadStream == nullptr)
      throw EHttpException("HTTP component has nothing to post", 2);
    // Every connection of the request (a relocation makes another) sends the same bytes.
    Settings_.UploadStream->SetPosition(R.UploadStart);
    Connection_.UploadHeldAt = Connection_.UploadHeldEnd = 0;
    R.UploadRemaining = std::max<std::int64_t>(0, Settings_.UploadStream->Size() - R.UploadStart);
    R.BytesSent = 0;
    SendPace_.Start(Settings_.RateLimit, http::TRatePace::Clock::now(), 0);
  }

  RequestBuffer_.clear();
  if (!FireRequestHeaderBegin()) return;
  // Composed after OnRequestHeaderBegin, whose handler may still change the settings.
  http::THttpRequestHead Head;
  Head.Method = Method;
  Head.Target = WireTarget();
  Head.Host = http::HostField(R.Target.ServerHost, R.Target.ServerPort, R.Target.DefaultPort());
  Head.SendsBody = SendsBody();
  Head.ContentLength = R.UploadRemaining;
  Head.ContentType = Settings_.ContentTypePost;
  Head.Sender = Settings_.Sender;
  Head.Accept = Settings_.Accept;
  Head.Reference = Settings_.Reference;
  Head.Agent = Settings_.Agent;
  Head.Cookie = Settings_.Cookie;
  Head.NoCache = Settings_.NoCache;
  Head.ModifiedSince = Settings_.ModifiedSince;
  Head.SendAuthorization =
      http::CredentialsFor(R.Target, !Settings_.Proxy.empty(), Settings_.Username,
                           Settings_.Password, Head.User, Head.Pass);
  // Inside a tunnel the proxy's credentials went with CONNECT; the server never sees them.
  if (!Settings_.Proxy.empty() && !Tunnelling()) {
    Head.ProxyUser = Settings_.ProxyUsername;
    Head.ProxyPass = Settings_.ProxyPassword;
  }
  Head.RangeBegin = Settings_.ContentRangeBegin;
  Head.RangeEnd = Settings_.ContentRangeEnd;
  std::vector<std::string> Lines = http::ComposeRequestLines(Head);
  if (!Settings_.ExtraHeaders.empty()) {
    const std::string Here = R.Target.ServerHost + ":" + R.Target.ServerPort;
    if (R.RelocationCount == 0) ExtraHeadersHost_ = Here;
    Lines = http::MergeExtraHeaders(std::move(Lines), Settings_.ExtraHeaders,
                                    Here != ExtraHeadersHost_);
  }
  if (!AppendRequestLines(Lines)) return;
  // A range is asked for once.
  Settings_.ContentRangeBegin.clear();
  Settings_.ContentRangeEnd.clear();
  AcceptRanges_.clear();
  if (!FireRequestHeaderEnd() || !AppendRequestLines({""})) return;
  SendRequestBuffer();
}

bool THttpCli::AppendRequestLines(const std::vector<std::string>& Lines) {
  // Every line may run a handler; false once one of them ended or replaced the request.
  const TStillOurs Ours = StillOurs();
  for (const std::string& L : Lines) {
    AppendRequestLine(L);
    if (!Ours()) return false;
  }
  return true;
}

void THttpCli::SendRequestBuffer() {
  const std::string Header = std::move(RequestBuffer_);
  RequestBuffer_.clear();
  ConnSocket_->Send(Header.data(), static_cast<std::int32_t>(Header.size()));
}

bool THttpCli::UploadMayGoOn() const {
  // Once the response is over (an answer that came while the body was going out), the
  // upload stream is left alone.
  return Request_.UploadActive && Receiving() && !Connection_.ResponseOver;
}

void THttpCli::HandleDataSent(TCustomWSocket*, std::uint16_t) {
  // The last report of the request's connection is the moment its last byte went.
  if (Receiving() && !Connection_.ResponseOver)
    Timing_.Mark(http::THttpTimingRecorder::TStep::RequestSent);
  if (!UploadMayGoOn() || Connection_.BodyWaiting) return;
  // Only the header has gone: a body that did not fit in its call waits BodyDelay.
  if (Settings_.HeaderAlone && Settings_.BodyDelay > 0 && Request_.BytesSent == 0 &&
      Request_.UploadRemaining > 0) {
    // (Re)starting the timer drops a tick of an earlier connection's one still queued.
    if (BodyDelayTimer_.Start(Settings_.BodyDelay)) {
      Connection_.BodyWaiting = true;
      return;
    }
  }
  ContinueUpload();
}

void THttpCli::BodyDelayOver() {
  if (!Connection_.BodyWaiting) return;
  Connection_.BodyWaiting = false;
  if (UploadMayGoOn()) ContinueUpload();
}

void THttpCli::ContinueUpload() {
  const TStillOurs Ours = StillOurs();
  std::string Failure;
  std::uint16_t Code = httpRequestNotSent;
  try {
    SendUploadTurn();
    return;
  } catch (...) {
    Failure = platform::CurrentExceptionText();
    if (http::text::CurrentErrorCode() == httpLocalStreamFailed) Code = httpLocalStreamFailed;
  }
  if (!Ours() || Connection_.ResponseOver) return;
  FailRequest(Failure.empty() ? std::string("The request could not be sent") : Failure, Code);
}

void THttpCli::SendUploadTurn() {
  if (HoldUploadForRate()) return;
  net::TSendBatch Batch(*ConnSocket_);
  const TStillOurs Ours = StillOurs();
  for (std::int32_t Turn = 0; Turn < Settings_.UploadBurst; ++Turn) {
    SendNextChunk();
    if (!Ours()) return;
    // The end of the stream is read on the turn after the last chunk, as without a burst.
    if (!Request_.UploadActive || Connection_.ResponseOver || Request_.UploadRemaining == 0) break;
    if (UploadAheadOfRate()) break;
  }
  Batch.Send();
}

void THttpCli::SendNextChunk() {
  http::THttpRequestRun& R = Request_;
  if (!R.UploadActive) return;
  if (Settings_.UploadStream == nullptr)
    throw EHttpException("HTTP component has nothing to post", 2);
  const std::int64_t Want = std::min<std::int64_t>(kUploadChunkSize, R.UploadRemaining);
  std::int64_t Count = 0;
  const char* Data = nullptr;
  try {
    Data = ReadUploadBytes(Want, Count);
  } catch (const std::exception& E) {
    throw EHttpException(E.what(), httpLocalStreamFailed);
  }
  if (Count > 0) {
    R.BytesSent += Count;
    R.UploadRemaining -= Count;
    if (!FireSendData(Data, static_cast<std::int32_t>(Count)) || Connection_.ResponseOver) return;
    if (Settings_.SendInPlace)
      ConnSocket_->SendInPlace(Data, static_cast<std::int32_t>(Count));
    else
      ConnSocket_->Send(Data, static_cast<std::int32_t>(Count));
    return;
  }
  R.UploadActive = false;
  // The stream ended before the length the header stated: the server would wait for the
  // rest forever.
  if (R.UploadRemaining > 0)
    throw EHttpException("Upload stream ended before its stated size", httpLocalStreamFailed);
  FireSendEnd();
}

const char* THttpCli::ReadUploadBytes(std::int64_t Want, std::int64_t& Count) {
  http::THttpConnectionState& C = Connection_;
  Count = 0;
  if (Want <= 0) return nullptr;
  // One read for the whole turn (one chunk without a burst): a buffered stream hands a read
  // of a turn straight through, so the bytes are copied once fewer on their way to the socket.
  // Bytes read ahead go first, also when a handler has since turned the burst off.
  if (C.UploadHeldAt == C.UploadHeldEnd) {
    // The socket may still point at the bytes read before (SendInPlace).
    ConnSocket_->KeepLentBytes();
    const std::int64_t Turn = std::min<std::int64_t>(
        std::int64_t{Settings_.UploadBurst} * kUploadChunkSize, Request_.UploadRemaining);
    if (UploadTurn_.size() < static_cast<std::size_t>(Turn))
      UploadTurn_.resize(static_cast<std::size_t>(Turn));
    C.UploadHeldAt = 0;
    C.UploadHeldEnd =
        std::max<std::int64_t>(0, Settings_.UploadStream->Read(UploadTurn_.data(), Turn));
  }
  const char* Data = UploadTurn_.data() + C.UploadHeldAt;
  Count = std::min(Want, C.UploadHeldEnd - C.UploadHeldAt);
  C.UploadHeldAt += Count;
  return Data;
}
