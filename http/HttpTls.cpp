// THttpCli: https targets - the TLS settings handed to the socket, the CONNECT tunnel through an
// HTTP proxy and the end of the handshake.

#include "http/HttpProt.h"
#include "http/HttpRequestLines.h"
#include "http/HttpText.h"
#include "http/UrlSplit.h"

namespace {
// A proxy's answer to CONNECT is a header only; anything longer is not one.
constexpr std::size_t kTunnelAnswerLimit = 64 * 1024;
}  // namespace

void THttpCli::ApplyTlsSettings() {
  TWSocket& S = *ConnSocket_;
  // Through a proxy the handshake starts once the tunnel is open, not at the connect.
  S.SetTlsEnabled(Request_.Target.Tls && Settings_.Proxy.empty());
  // An IPv6 literal is checked as the address it is, without the URL's brackets.
  S.SetTlsServerName(http::UrlHostAddress(Request_.Target.ServerHost));
  S.SetTlsCaFile(Settings_.TlsCaFile);
  S.SetTlsInsecure(Settings_.TlsInsecure);
  S.SetTlsPinnedSha256(Settings_.TlsPinnedSha256);
}

const TTlsInfo& THttpCli::TlsPeerCertificate() const {
  return ConnSocket_->TlsPeerCertificate();
}

std::string THttpCli::WireTarget() const {
  const std::string& RequestPath = Request_.Target.RequestPath;
  if (!Tunnelling()) return RequestPath;
  // Inside the tunnel the server is spoken to directly: origin form.
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(RequestPath, Proto, User, Pass, Host, Port, Path);
  return Path.empty() ? std::string("/") : Path;
}

void THttpCli::StartTunnel() {
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(Request_.Target.RequestPath, Proto, User, Pass, Host, Port, Path);
  const std::string Authority = Host + ":" + (Port.empty() ? std::string("443") : Port);
  Connection_.TunnelPhase = true;
  Connection_.TunnelReply.clear();
  RequestBuffer_.clear();
  if (!AppendRequestLines(http::ComposeConnectLines(
          Authority, Settings_.Agent, Settings_.ProxyUsername, Settings_.ProxyPassword)) ||
      !AppendRequestLines({""}))
    return;
  SendRequestBuffer();
}

void THttpCli::ReceiveTunnelAnswer() {
  char Buffer[4096];
  for (;;) {
    const std::int32_t n = ConnSocket_->ReceiveBytes(Buffer, sizeof Buffer);
    if (n <= 0) return;
    std::string& Reply = Connection_.TunnelReply;
    Reply.append(Buffer, static_cast<std::size_t>(n));
    std::size_t End = Reply.find("\r\n\r\n");
    if (End != std::string::npos) {
      EndTunnelAnswer(End + 4);
      return;
    }
    End = Reply.find("\n\n");
    if (End != std::string::npos) {
      EndTunnelAnswer(End + 2);
      return;
    }
    if (Reply.size() > kTunnelAnswerLimit) {
      EndTunnelAnswer(Reply.size());
      return;
    }
  }
}

void THttpCli::EndTunnelAnswer(std::size_t HeaderEnd) {
  Connection_.TunnelPhase = false;
  std::string Header = Connection_.TunnelReply.substr(0, HeaderEnd);
  const bool Extra = HeaderEnd < Connection_.TunnelReply.size();
  Connection_.TunnelReply.clear();
  platform::TStringList Lines;
  std::size_t At = 0;
  while (At < Header.size()) {
    std::size_t Eol = Header.find('\n', At);
    if (Eol == std::string::npos) Eol = Header.size();
    std::string L = Header.substr(At, Eol - At);
    if (!L.empty() && L.back() == '\r') L.pop_back();
    if (!L.empty()) Lines.Add(L);
    At = Eol + 1;
  }
  // "HTTP/1.x NNN reason"
  std::int64_t Code = 0;
  std::string Reason;
  bool Valid = false;
  if (Lines.Count() > 0 && http::text::StartsWith(Lines[0], "HTTP/")) {
    const std::string& Status = Lines[0];
    const std::size_t Sp = Status.find(' ');
    if (Sp != std::string::npos) {
      const std::size_t Sp2 = Status.find(' ', Sp + 1);
      Valid = http::text::ParseInteger(
          Status.substr(Sp + 1, Sp2 == std::string::npos ? std::string::npos : Sp2 - Sp - 1), 100,
          999, Code);
      if (Sp2 != std::string::npos) Reason = Status.substr(Sp2 + 1);
    }
  }
  if (Valid && Code >= 200 && Code <= 299 && !Extra) {
    Connection_.TunnelOpen = true;
    const TSameRequest Same = SameRequest();
    try {
      ConnSocket_->StartTlsHandshake();
    } catch (const std::exception& E) {
      if (!Same() || State_ != hsConnecting) return;
      FailConnect(10057, E.what());
    }
    return;
  }
  Connection_.ResponseOver = true;
  // A refusal may carry a page; only an opened tunnel must be silent until the handshake.
  if (Valid && Code >= 300) {
    // The proxy's refusal is the answer: its status, reason and header lines.
    Response_.Headers = Lines;
    Response_.StatusCode = static_cast<std::int32_t>(Code);
    ReasonPhrase_ = Reason;
    Request_.CompletionError = 0;
  } else {
    Response_.Headers = Lines;
    Fail(httpInvalidTunnelAnswer, Extra ? "The proxy sent data behind its answer to CONNECT"
                                        : "Invalid answer of the proxy to CONNECT");
  }
  CloseAndEnd();
}

void THttpCli::HandleTlsHandshakeDone(TCustomWSocket* Sender, std::uint16_t Error) {
  // A handshake that got as far as an answer or a verdict had its connection.
  if (State_ == hsConnecting && Error != 0)
    Timing_.Mark(http::THttpTimingRecorder::TStep::Connected);
  // A failure ends the connection, and the request with it, through the close.
  if (State_ != hsConnecting || Error != 0) return;
  Timing_.Mark(http::THttpTimingRecorder::TStep::Connected);
  TlsInfo_ = ConnSocket_->TlsInfo();
  Timing_.Mark(http::THttpTimingRecorder::TStep::TlsDone);
  if (!Raise(OnTlsDone)) return;
  // Without a tunnel the socket reports the connection itself, right after this.
  if (Connection_.TunnelOpen) HandleSessionConnected(Sender, 0);
}
