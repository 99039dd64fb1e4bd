// THttpCli: https targets - the scheme of the current target, the TLS settings handed to
// the socket, the CONNECT tunnel through an HTTP proxy and the end of the handshake.

#include "http/HttpEncoding.h"
#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/UrlSplit.h"

namespace {
// A proxy's answer to CONNECT is a header only; anything longer is not one.
constexpr std::size_t kTunnelAnswerLimit = 64 * 1024;
}  // namespace

void THttpCli::TakeScheme(const std::string& Proto) {
  UseTls_ = httptext::LowerCase(Proto) == "https";
}

void THttpCli::ApplyTlsSettings() {
  TWSocket& S = *ConnSocket_;
  // Through a proxy the handshake starts once the tunnel is open, not at the connect.
  S.SetTlsEnabled(UseTls_ && Proxy_.empty());
  S.SetTlsServerName(ServerHost_);
  S.SetTlsCaFile(TlsCaFile_);
  S.SetTlsInsecure(TlsInsecure_);
}

std::string THttpCli::WireTarget() const {
  if (!Tunnelling()) return RequestPath_;
  // Inside the tunnel the server is spoken to directly: origin form.
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(RequestPath_, Proto, User, Pass, Host, Port, Path);
  return Path.empty() ? std::string("/") : Path;
}

void THttpCli::StartTunnel() {
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(RequestPath_, Proto, User, Pass, Host, Port, Path);
  const std::string Authority = Host + ":" + (Port.empty() ? std::string("443") : Port);
  const TSameRequest Same = SameRequest();
  auto Line = [&](const std::string& L) {
    AppendRequestLine(L);
    return Same() && State_ == hsConnecting;
  };
  TunnelPhase_ = true;
  TunnelReply_.clear();
  RequestBuffer_.clear();
  if (!Line("CONNECT " + Authority + " HTTP/1.0")) return;
  if (!Line("Host: " + Authority)) return;
  if (!Agent_.empty() && !Line("User-Agent: " + Agent_)) return;
  if (!ProxyUsername_.empty() &&
      !Line("Proxy-Authorization: Basic " + EncodeBase64(ProxyUsername_ + ":" + ProxyPassword_)))
    return;
  if (!Line("")) return;
  const std::string Request = std::move(RequestBuffer_);
  RequestBuffer_.clear();
  ConnSocket_->Send(Request.data(), static_cast<std::int32_t>(Request.size()));
}

void THttpCli::ReceiveTunnelAnswer() {
  char Buffer[4096];
  for (;;) {
    const std::int32_t n = ConnSocket_->ReceiveBytes(Buffer, sizeof Buffer);
    if (n <= 0) return;
    TunnelReply_.append(Buffer, static_cast<std::size_t>(n));
    std::size_t End = TunnelReply_.find("\r\n\r\n");
    if (End != std::string::npos) {
      EndTunnelAnswer(End + 4);
      return;
    }
    End = TunnelReply_.find("\n\n");
    if (End != std::string::npos) {
      EndTunnelAnswer(End + 2);
      return;
    }
    if (TunnelReply_.size() > kTunnelAnswerLimit) {
      EndTunnelAnswer(TunnelReply_.size());
      return;
    }
  }
}

void THttpCli::EndTunnelAnswer(std::size_t HeaderEnd) {
  TunnelPhase_ = false;
  std::string Header = TunnelReply_.substr(0, HeaderEnd);
  const bool Extra = HeaderEnd < TunnelReply_.size();
  TunnelReply_.clear();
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
  if (Lines.Count() > 0 && httptext::StartsWith(Lines[0], "HTTP/")) {
    const std::string& Status = Lines[0];
    const std::size_t Sp = Status.find(' ');
    if (Sp != std::string::npos) {
      const std::size_t Sp2 = Status.find(' ', Sp + 1);
      Valid = httptext::ParseInteger(
          Status.substr(Sp + 1, Sp2 == std::string::npos ? std::string::npos : Sp2 - Sp - 1), 100,
          999, Code);
      if (Sp2 != std::string::npos) Reason = Status.substr(Sp2 + 1);
    }
  }
  if (Valid && Code >= 200 && Code <= 299 && !Extra) {
    TunnelOpen_ = true;
    const TSameRequest Same = SameRequest();
    try {
      ConnSocket_->StartTlsHandshake();
    } catch (const std::exception& E) {
      if (!Same() || State_ != hsConnecting) return;
      FailConnect(10057, E.what());
    }
    return;
  }
  ResponseOver_ = true;
  // A refusal may carry a page; only an opened tunnel must be silent until the handshake.
  if (Valid && Code >= 300) {
    // The proxy's refusal is the answer: its status, reason and header lines.
    ResponseHeaders_ = Lines;
    StatusCode_ = static_cast<std::int32_t>(Code);
    ReasonPhrase_ = Reason;
    CompletionError_ = 0;
  } else {
    ResponseHeaders_ = Lines;
    StatusCode_ = 404;
    ReasonPhrase_ = Extra ? "The proxy sent data behind its answer to CONNECT"
                          : "Invalid answer of the proxy to CONNECT";
    CompletionError_ = 404;
  }
  CloseAndEnd();
}

void THttpCli::HandleTlsHandshakeDone(TCustomWSocket* Sender, std::uint16_t Error) {
  // A failure ends the connection, and the request with it, through the close.
  if (State_ != hsConnecting || Error != 0) return;
  TlsInfo_ = ConnSocket_->TlsInfo();
  const TStillOurs Ours = StillOurs();
  if (OnTlsDone) OnTlsDone(this);
  if (!Ours()) return;
  // Without a tunnel the socket reports the connection itself, right after this.
  if (TunnelOpen_) HandleSessionConnected(Sender, 0);
}
