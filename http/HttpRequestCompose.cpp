// THttpCli: composing the request header and sending the body of PUT and POST.

#include <algorithm>

#include "http/HttpEncoding.h"
#include "http/HttpProt.h"
#include "http/RequestTarget.h"
#include "http/UrlSplit.h"

void THttpCli::AppendRequestLine(const std::string& Line) {
  std::string S = Line;
  if (OnCommand) OnCommand(this, S);
  RequestBuffer_ += S;
  RequestBuffer_ += "\r\n";
}

void THttpCli::SendRequest(const std::string& Method, const std::string& Version) {
  const TStillOurs Ours = StillOurs();
  // Every step may run a handler; false once one of them ended or replaced the request.
  auto Line = [&](const std::string& L) {
    AppendRequestLine(L);
    return Ours();
  };

  if (SendsBody()) {
    if (UploadStream_ == nullptr) throw EHttpException("HTTP component has nothing to post", 2);
    // Every connection of the request (a relocation makes another) sends the same bytes.
    UploadStream_->SetPosition(UploadStart_);
    UploadRemaining_ = std::max<std::int64_t>(0, UploadStream_->Size() - UploadStart_);
    BytesSent_ = 0;
  }

  RequestBuffer_.clear();
  FireRequestHeaderBegin();
  if (!Ours()) return;
  if (!Line(Method + " " + WireTarget() + " HTTP/" + Version)) return;
  if (!Sender_.empty() && !Line("From: " + Sender_)) return;
  if (!Accept_.empty() && !Line("Accept: " + Accept_)) return;
  if (!Reference_.empty() && !Line("Referer: " + Reference_)) return;
  if (SendsBody() && !ContentTypePost_.empty() && !Line("Content-Type: " + ContentTypePost_))
    return;
  if (!Agent_.empty() && !Line("User-Agent: " + Agent_)) return;
  // The port is part of the host a server builds its own URLs from.
  const std::string HostPort =
      EncodeUnsafeBytes(UrlHostForRequest(ServerHost_)) +
      (ServerPort_.empty() || ServerPort_ == DefaultPort() ? std::string() : ":" + ServerPort_);
  if (!Line("Host: " + HostPort)) return;
  if (NoCache_ && !Line("Pragma: no-cache")) return;
  if (SendsBody() && !Line("Content-Length: " + std::to_string(UploadRemaining_))) return;
  if (ModifiedSince_ != 0) {
    const std::string Date = FormatHttpDate(ModifiedSince_);
    if (!Date.empty() && !Line("If-Modified-Since: " + Date + " GMT")) return;
  }
  std::string User, Pass;
  if (ChooseCredentials(User, Pass) &&
      !Line("Authorization: Basic " + EncodeBase64(User + ":" + Pass)))
    return;
  // Inside a tunnel the proxy's credentials went with CONNECT; the server never sees them.
  if (!Proxy_.empty() && !Tunnelling() && !ProxyUsername_.empty() &&
      !Line("Proxy-Authorization: Basic " + EncodeBase64(ProxyUsername_ + ":" + ProxyPassword_)))
    return;
  if (!Cookie_.empty() && !Line("Cookie: " + Cookie_)) return;
  if (!ContentRangeBegin_.empty() || !ContentRangeEnd_.empty()) {
    if (!Line("Range: bytes=" + ContentRangeBegin_ + "-" + ContentRangeEnd_)) return;
    // A range is asked for once.
    ContentRangeBegin_.clear();
    ContentRangeEnd_.clear();
  }
  AcceptRanges_.clear();
  FireRequestHeaderEnd();
  if (!Ours()) return;
  if (!Line("")) return;

  const std::string Header = std::move(RequestBuffer_);
  RequestBuffer_.clear();
  ConnSocket_->Send(Header.data(), static_cast<std::int32_t>(Header.size()));
}

void THttpCli::HandleDataSent(TCustomWSocket*, std::uint16_t) {
  // Once the response is over (an answer that came while the body was going out), the
  // upload stream is left alone.
  if (!UploadActive_ || !Receiving() || ResponseOver_) return;
  const TStillOurs Ours = StillOurs();
  std::string Failure;
  std::uint16_t Code = httpRequestNotSent;
  try {
    SendNextChunk();
    return;
  } catch (const EHttpException& E) {
    Failure = E.what();
    if (E.ErrorCode() == httpLocalStreamFailed) Code = httpLocalStreamFailed;
  } catch (const std::exception& E) {
    Failure = E.what();
  } catch (...) {
  }
  if (!Ours() || ResponseOver_) return;
  FailRequest(Failure.empty() ? std::string("The request could not be sent") : Failure, Code);
}

void THttpCli::SendNextChunk() {
  if (!UploadActive_) return;
  if (UploadStream_ == nullptr) throw EHttpException("HTTP component has nothing to post", 2);
  const std::int64_t Want = std::min<std::int64_t>(kUploadChunkSize, UploadRemaining_);
  std::int64_t Count = 0;
  try {
    Count = Want > 0 ? UploadStream_->Read(UploadChunk_.data(), Want) : 0;
  } catch (const std::exception& E) {
    throw EHttpException(E.what(), httpLocalStreamFailed);
  }
  if (Count > 0) {
    BytesSent_ += Count;
    UploadRemaining_ -= Count;
    const TStillOurs Ours = StillOurs();
    FireSendData(UploadChunk_.data(), static_cast<std::int32_t>(Count));
    if (!Ours() || ResponseOver_) return;
    ConnSocket_->Send(UploadChunk_.data(), static_cast<std::int32_t>(Count));
    return;
  }
  UploadActive_ = false;
  // The stream ended before the length the header stated: the server would wait for the
  // rest forever.
  if (UploadRemaining_ > 0)
    throw EHttpException("Upload stream ended before its stated size", httpLocalStreamFailed);
  FireSendEnd();
}
