// The SOCKS layer's settings, connecting through the SOCKS server, its event triggers,
// the failure path and the serving of bytes held behind a SOCKS 5 reply.

#include "net/SocksWSocket.h"

#include <algorithm>
#include <cstring>

#include "net/SocksLevel.h"
#include "net/WSocketText.h"
#include "platform/AsciiText.h"

namespace ws = platform::winsock;

// --- Properties ---------------------------------------------------------------------------

void TCustomSocksWSocket::SetSocksServer(const std::string& Value) {
  if (State() != wsClosed) {
    ReportError("Can't change socks server if not closed");
    return;
  }
  SocksServer_ = platform::ascii::TrimBlanks(Value);
  SocksServerAssigned_ = !SocksServer_.empty();
  // The address held for the next connection may belong to an earlier server.
  ForgetPeerAddress();
}

void TCustomSocksWSocket::SetSocksPort(const std::string& Value) {
  if (State() != wsClosed) {
    ReportError("Can't change socks port if not closed");
    return;
  }
  SocksPort_ = platform::ascii::TrimBlanks(Value);
  ForgetPeerPort();
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& Value) {
  if (State() != wsClosed) {
    ReportError("Can't change socks level if not closed");
    return;
  }
  if (std::string Level = net::SocksLevelOf(Value); !Level.empty()) {
    SocksLevel_ = std::move(Level);
    return;
  }
  ReportError("Invalid socks level. Must be 4, 4A or 5.");
}

void TCustomSocksWSocket::ApplyDefaults() {
  TCustomWSocket::ApplyDefaults();
  SocksPhase_ = socksPhaseNone;
  SocksServer_.clear();
  SocksPort_.clear();
  SocksLevel_.assign(1, '5');  // not = "5": GCC 12 warns falsely (-Wrestrict) on that
  SocksLeftoverCount_ = 0;
  SocksServerAssigned_ = false;
}

// --- Connecting ---------------------------------------------------------------------------

std::string TCustomSocksWSocket::SocksCredentialsTooLong() const {
  // 01, length, user name, length, password: 3 bytes besides the two values.
  if (SocksUsercode_.size() + SocksPassword_.size() > kRequestSize - 3)
    return net::WSocketFormat("Socks user name and password too long: at most %d bytes together",
                              kRequestSize - 3);
  return std::string();
}

std::string TCustomSocksWSocket::SocksRequestTooLong() const {
  const int user = static_cast<int>(SocksUsercode_.size());
  const int dest = static_cast<int>(Addr().size());
  if (SocksLevel_ == "4") {
    // 8 bytes of header, the user code, its 00.
    if (user > kRequestSize - 9)
      return net::WSocketFormat("Socks user code too long: %d bytes, at most %d at level 4", user,
                                kRequestSize - 9);
  } else if (SocksLevel_ == "4A") {
    // 8 bytes of header, the user code and the destination name, each ended by 00.
    if (user + dest > kRequestSize - 10)
      return net::WSocketFormat(
          "Socks user code and destination too long: %d bytes together, at most %d at level 4A",
          user + dest, kRequestSize - 10);
  } else {
    // 05 01 00 03, the name's length, the name, two port bytes.
    if (dest > kRequestSize - 7)
      return net::WSocketFormat("Socks destination too long: %d bytes, at most %d at level 5", dest,
                                kRequestSize - 7);
    if (SocksAuthentication_ == socksAuthenticateUsercode) return SocksCredentialsTooLong();
  }
  return std::string();
}

void TCustomSocksWSocket::Connect() {
  // A connection in use keeps its negotiation untouched; the base refuses the call.
  if (SocketHandle() != platform::INVALID_SOCKET && State() != wsClosed) {
    TCustomWSocket::Connect();
    return;
  }
  // An earlier attempt that the base refused may have left its phase behind.
  SocksPhase_ = socksPhaseNone;
  if (!SocksServerAssigned_) {
    TCustomWSocket::Connect();
    return;
  }
  if (!platform::ascii::EqualsNoCase(Proto(), "tcp")) {
    SetLastError(platform::WSAEPROTONOSUPPORT);
    ReportError("tcp is the only protocol supported thru socks server");
    return;
  }
  if (std::string tooLong = SocksRequestTooLong(); !tooLong.empty()) {
    // The request would not fit in one SOCKS message.
    SetLastError(platform::WSAEMSGSIZE);
    ReportError(tooLong);
    return;
  }
  try {
    HoldPeer(SocksServer_, SocksPort_);
    ResolvePortNumber();
  } catch (const ESocketException& E) {
    SetLastError(E.ErrorCode() != 0 ? E.ErrorCode() : platform::WSAEINVAL);
    ReportError(std::string("connect: ") + E.what());
    return;
  }
  SocksPhase_ = socksPhaseConnect;
  SocksReplyCount_ = 0;
  // Both marks are set: the base connects to the SOCKS server and leaves Addr alone.
  TCustomWSocket::Connect();
}

// --- Events -------------------------------------------------------------------------------

bool TCustomSocksWSocket::FireSessionConnected(std::uint16_t Error) {
  if (SocksPhase_ != socksPhaseConnect) return TCustomWSocket::FireSessionConnected(Error);
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  FireSocksConnected(Error);
  if (!ours.Alive()) return false;
  if (Error != 0) {
    // The base closes the socket after this.
    TCustomWSocket::FireSessionConnected(Error);
    return ours();
  }
  // A handler that closed the connection ended the negotiation with it.
  if (!ours() || SocksPhase_ != socksPhaseConnect) return ours();
  if (Level4()) {
    SendSocksRequest();
    return ours();
  }
  SocksAuthMethod_ = SocksAuthentication_ == socksAuthenticateUsercode ? 2 : 0;
  const std::uint8_t greeting[3] = {0x05, 0x01, SocksAuthMethod_};
  Send(greeting, sizeof greeting);
  return ours();
}

bool TCustomSocksWSocket::FireSessionClosed(std::uint16_t Error) {
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  if (SocksPhase_ == socksPhaseAuth) {
    FireSocksAuthState(socksAuthFailed);
    // The close is reported even to a handler that connected again meanwhile.
    if (!ours.Alive()) return false;
  }
  TCustomWSocket::FireSessionClosed(Error);
  return ours();
}

bool TCustomSocksWSocket::FireSocksConnected(std::uint16_t Error) {
  return Raise(OnSocksConnected, Error);
}

bool TCustomSocksWSocket::FireSocksError(std::int32_t Error, const std::string& Msg) {
  return Raise(OnSocksError, Error, Msg);
}

bool TCustomSocksWSocket::FireSocksAuthState(TSocksAuthState AuthState) {
  return Raise(OnSocksAuthState, AuthState);
}

void TCustomSocksWSocket::SocksFail(std::int32_t Error, const std::string& Msg) {
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  const auto error = static_cast<std::uint16_t>(Error);
  FireSocksError(Error, Msg);
  if (!ours.Alive()) return;
  SocksPhase_ = socksPhaseNone;
  // A handler that closed the connection has ended it already.
  if (!ours() || !FireSessionConnected(error)) return;
  DoClose(true, error);
}

// --- Bytes held behind the SOCKS 5 reply --------------------------------------------------

std::int32_t TCustomSocksWSocket::RawReceive(void* Buffer, std::int32_t BufferSize,
                                             std::int32_t Flags) {
  if (SocksLeftoverCount_ <= 0) return TCustomWSocket::RawReceive(Buffer, BufferSize, Flags);
  const std::int32_t n = std::clamp(BufferSize, 0, SocksLeftoverCount_);
  if (n > 0) std::memcpy(Buffer, SocksReply_ + SocksLeftoverPos_, static_cast<std::size_t>(n));
  SocksLeftoverPos_ += n;
  SocksLeftoverCount_ -= n;
  return n;
}

bool TCustomSocksWSocket::ReceivesInPlace(std::int32_t BufferSize) {
  return SocksPhase_ == socksPhaseNone && SocksLeftoverCount_ <= 0 &&
         TCustomWSocket::ReceivesInPlace(BufferSize);
}

std::int32_t TCustomSocksWSocket::RcvdCount() {
  if (SocksLeftoverCount_ > 0) return SocksLeftoverCount_;
  return TCustomWSocket::RcvdCount();
}
