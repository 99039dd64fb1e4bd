// The SOCKS negotiation itself: the requests sent to the SOCKS server and the replies
// gathered from each data-available pass.

#include <cxxabi.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "net/SocksWSocket.h"
#include "net/WSocketText.h"

namespace ws = platform::winsock;

namespace {

// The name of an exception's class as its message starts it ("ESocketException ...").
std::string ExceptionClassName(const std::exception& E) {
  // Also matches classes derived from ESocketException, which are then reported under the base
  // name rather than their own.
  if (dynamic_cast<const ESocketException*>(&E) != nullptr) return "ESocketException";
  int status = 0;
  // __cxa_demangle returns memory from malloc, so the holder must release it with std::free, not
  // delete. When demangling fails, the raw type name is used instead.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(E).name());
}

// Writes the port high byte first, as SOCKS expects: 1080 (0x0438) becomes 04 38. The caller moves
// its own position on by 2.
void PutPort(std::uint8_t* At, std::int32_t Port) {
  At[0] = static_cast<std::uint8_t>((Port >> 8) & 0xFF);
  At[1] = static_cast<std::uint8_t>(Port & 0xFF);
}

// Copies the bare characters, with neither a length nor a closing 00; each caller adds what its
// message needs and advances n itself.
void PutText(std::uint8_t* At, const std::string& Text) {
  if (!Text.empty()) std::memcpy(At, Text.data(), Text.size());
}

}  // namespace

// --- Requests -----------------------------------------------------------------------------

void TCustomSocksWSocket::SendSocksAuth() {
  // Only reached without a check at Connect: the server chose method 2 when 0 was offered.
  if (std::string tooLong = SocksCredentialsTooLong(); !tooLong.empty()) {
    SocksFail(SocksErrorProtocol, tooLong);
    return;
  }
  // The phase changes before the event is raised, so a close from within the handler already
  // counts as failed authentication in FireSessionClosed.
  SocksPhase_ = socksPhaseAuth;
  const platform::TStillOurs ours(LifeToken(), SocketHandle(), SocksPhase_);
  // The handler is owner code and may close or reconnect the socket; the credentials go out only
  // if the event returned true and the guard still holds.
  if (!FireSocksAuthState(socksAuthBegin) || !ours()) return;

  std::uint8_t request[kRequestSize];
  std::size_t n = 0;
  request[n++] = 0x01;
  // Each value follows its own length byte: user "bob" with password "xyz12" gives 01 03 bob 05
  // xyz12, 11 bytes in all.
  request[n++] = static_cast<std::uint8_t>(SocksUsercode_.size());
  PutText(request + n, SocksUsercode_);
  n += SocksUsercode_.size();
  request[n++] = static_cast<std::uint8_t>(SocksPassword_.size());
  PutText(request + n, SocksPassword_);
  n += SocksPassword_.size();
  // An exception from Send must not leave the function here, or the wipe of the request below
  // would be skipped.
  try {
    Send(request, static_cast<std::int32_t>(n));
  } catch (const std::exception&) {
  }
  // The password does not outlive its request on the stack.
  explicit_bzero(request, sizeof request);
}

// Builds the connect request in the form the level calls for: an IPv4 address (4), a name (4A), or
// a name or IPv6 address (5). Level 4 gets here straight from FireSessionConnected, level 5 only
// after the method selection or the authentication reply. The reply is then awaited in
// socksPhaseRequest.
void TCustomSocksWSocket::SendSocksRequest() {
  SocksPhase_ = socksPhaseRequest;
  if (std::string tooLong = SocksRequestTooLong(); !tooLong.empty()) {
    // Settings changed after Connect checked them.
    SocksFail(SocksErrorProtocol, tooLong);
    return;
  }
  const std::string& dest = Addr();
  std::uint8_t request[kRequestSize];
  std::size_t n = 0;
  const bool ipv6 = net::IsIPv6Address(dest);
  if (Level4() && ipv6) {
    // SOCKS 4 carries IPv4 addresses only, and 4A would hand the literal over as a name.
    if (!FireSocksError(SocksErrorAddressType, "address type not supported: SOCKS " + SocksLevel_ +
                                                   " cannot reach the IPv6 address " + dest +
                                                   " (SOCKS 5 can)"))
      return;
    DoClose(true, static_cast<std::uint16_t>(SocksErrorAddressType));
    return;
  }
  if (Level4()) {
    request[n++] = 0x04;
    request[n++] = 0x01;  // connect
    PutPort(request + n, PortNumber());
    n += 2;
    if (SocksLevel_ == "4A") {
      // 0.0.0.1: the server resolves the name that follows the user code.
      const std::uint8_t marker[4] = {0, 0, 0, 1};
      std::memcpy(request + n, marker, sizeof marker);
    } else {
      std::uint32_t address = 0;
      try {
        // Level 4 has no field for a name, so the destination is resolved on this side; 4A and 5
        // leave names to the server.
        address = WSocketResolveHost(dest);
      } catch (const std::exception& E) {
        if (!FireSocksError(SocksErrorUnresolved, ExceptionClassName(E) + " " + E.what())) return;
        // Closes without SocksFail, so OnSessionConnected is not raised from here and the phase is
        // still socksPhaseRequest when the close begins.
        DoClose(true, static_cast<std::uint16_t>(SocksErrorUnresolved));
        return;
      }
      std::memcpy(request + n, &address, sizeof address);  // already in network order
    }
    n += 4;
    // Both forms have filled 8 bytes by now. With user code "u", destination "a.b" and port 80,
    // level 4A sends 04 01 00 50 00 00 00 01, then 75 00, then 61 2E 62 00: 14 bytes.
    PutText(request + n, SocksUsercode_);
    n += SocksUsercode_.size();
    // Ends the user code and is sent even when that is empty, since the server finds the end of
    // the field by it.
    request[n++] = 0x00;
    if (SocksLevel_ == "4A") {
      PutText(request + n, dest);
      n += dest.size();
      request[n++] = 0x00;
    }
  } else if (ipv6) {
    net::TSocketAddress address;
    try {
      address = net::WSocketResolveAddress(dest);
    } catch (const std::exception& E) {
      SocksFail(SocksErrorUnresolved, ExceptionClassName(E) + " " + E.what());
      return;
    }
    // Reading the storage as sockaddr_in6 relies on this branch being entered only for a
    // destination that IsIPv6Address accepted.
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    request[n++] = 0x05;
    request[n++] = 0x01;  // connect
    request[n++] = 0x00;
    request[n++] = 0x04;  // an IPv6 address, 16 bytes
    std::memcpy(request + n, &v6.sin6_addr, 16);
    n += 16;
    PutPort(request + n, PortNumber());
    n += 2;
  } else {
    request[n++] = 0x05;
    request[n++] = 0x01;  // connect
    request[n++] = 0x00;
    request[n++] = 0x03;  // a domain name, also for a dotted address
    // SocksRequestTooLong limits the name to 121 bytes, so its length fits this byte, and 5 + 121
    // + 2 just fills the 128-byte request.
    request[n++] = static_cast<std::uint8_t>(dest.size());
    PutText(request + n, dest);
    n += dest.size();
    PutPort(request + n, PortNumber());
    n += 2;
  }
  try {
    Send(request, static_cast<std::int32_t>(n));
  } catch (const std::exception&) {
  }
}

// --- Replies ------------------------------------------------------------------------------

bool TCustomSocksWSocket::FireDataAvailable(std::uint16_t Error) {
  if (SocksPhase_ == socksPhaseNone) return TCustomWSocket::FireDataAvailable(Error);
  if (Error != 0) {
    SocksFail(Error, "data receive error");
    return false;
  }
  // A reply may come in pieces. Each receiver adds to SocksReply_ and returns while it is
  // incomplete; the phase and SocksReplyCount_ carry the progress to the next pass.
  switch (SocksPhase_) {
    case socksPhaseConnect: ReceiveMethodSelection(); return true;
    case socksPhaseAuth: ReceiveAuthReply(); return true;
    case socksPhaseRequest: return Level4() ? ReceiveLevel4Reply() : ReceiveLevel5Reply();
    default: SocksFail(SocksErrorInternal, "internal error"); return false;
  }
}

bool TCustomSocksWSocket::GatherReply(std::int32_t Limit) {
  // Limit counts the bytes already gathered: with 3 of 8 there, at most 5 more are read. A
  // negative result leaves the count unchanged.
  const std::int32_t n = ReceiveBytes(SocksReply_ + SocksReplyCount_, Limit - SocksReplyCount_);
  if (n < 0) return false;
  SocksReplyCount_ += n;
  return true;
}

void TCustomSocksWSocket::ReceiveMethodSelection() {
  if (!GatherReply(kReplyLimit)) return;
  // Level 4 moves to socksPhaseRequest when it sends its request, so no reply is due in this
  // phase.
  if (Level4()) {
    SocksFail(SocksErrorProtocol, "TWSocket logic error");
    return;
  }
  if (SocksReplyCount_ < 2) return;
  // Reset before the next request goes out, so that its reply is gathered from the start of the
  // array; the two bytes tested below stay in place.
  SocksReplyCount_ = 0;
  if (SocksReply_[0] != 0x05) {
    SocksFail(SocksErrorVersion, "socks version error");
    return;
  }
  switch (SocksReply_[1]) {
    case 0x00:
      // The owner is told only if a user name and password had been offered and the server waived
      // them. The phase is checked afterwards because the handler may have ended the negotiation.
      if (SocksAuthMethod_ != 0 &&
          (!FireSocksAuthState(socksAuthNotNeeded) || SocksPhase_ != socksPhaseConnect))
        return;
      SendSocksRequest();
      return;
    case 0x02: SendSocksAuth(); return;
    default: SocksFail(SocksErrorAuthMethod, "authentification method not acceptable"); return;
  }
}

void TCustomSocksWSocket::ReceiveAuthReply() {
  if (!GatherReply(kReplyLimit)) return;
  // The version is judged from the first byte alone, so a wrong one fails without waiting for the
  // second.
  if (SocksReplyCount_ >= 1 && SocksReply_[0] != 0x01) {
    SocksFail(SocksErrorVersion, "socks version error");
    return;
  }
  if (SocksReplyCount_ < 2) return;
  // The server has nothing more to say until it gets the connect request, so extra bytes are out
  // of turn.
  if (SocksReplyCount_ > 2) {
    SocksFail(SocksErrorProtocol, "too much data availaible");
    return;
  }
  if (SocksReply_[1] != 0x00) {
    SocksFail(SocksErrorAuthFailed, "socks authentication failed");
    return;
  }
  SocksReplyCount_ = 0;
  if (!FireSocksAuthState(socksAuthSucceeded) || SocksPhase_ != socksPhaseAuth) return;
  SendSocksRequest();
}

bool TCustomSocksWSocket::ReceiveLevel4Reply() {
  // Reads no further than the 8 bytes of the reply. Whatever the destination sends behind them
  // stays with the base socket, so level 4 needs no leftover bytes.
  if (!GatherReply(8)) return true;
  if (SocksReplyCount_ < 8) return true;
  SocksReplyCount_ = 0;
  if (SocksReply_[0] != 0x00) {
    SocksFail(SocksErrorVersion, "socks version error");
    return true;
  }
  const int code = SocksReply_[1];
  switch (code) {
    case 90: {
      // Cleared before the owner is told, so that SocksNegotiating() is false in its handler and
      // data takes the ordinary path.
      SocksPhase_ = socksPhaseNone;
      // Noted before the event, because the handler may close this connection and open another;
      // DeliverAfterGrant compares the two.
      const platform::SOCKET socket = SocketHandle();
      const platform::TStillOurs alive(LifeToken());
      FireSessionConnected(0);
      if (!alive()) return true;
      return DeliverAfterGrant(socket);
    }
    case 91: SocksFail(SocksErrorRejected, "request rejected or failed"); break;
    case 92: SocksFail(SocksErrorRefused, "connection refused"); break;
    case 93: SocksFail(SocksErrorAuthFailed, "authentification failed"); break;
    default: SocksFail(SocksErrorUnassigned, "unassigned error #" + std::to_string(code)); break;
  }
  return true;
}

bool TCustomSocksWSocket::ReceiveLevel5Reply() {
  if (!GatherReply(kReplyLimit)) return true;
  if (SocksReplyCount_ >= 1 && SocksReply_[0] != 0x05) {
    SocksFail(SocksErrorVersion, "socks version error");
    return true;
  }
  // A refusal is reported as soon as its code is there, without waiting for the address fields.
  if (SocksReplyCount_ >= 2 && SocksReply_[1] != 0x00) {
    static const char* const kReplyTexts[] = {
        "general SOCKS server failure", "connection not allowed by ruleset",
        "network unreachable",          "host unreachable",
        "connection refused",           "time to live expired",
        "command not supported",        "address type not supported",
    };
    const int rep = SocksReply_[1];
    // Code 5 gives 20003 + 5 = 20008, SocksErrorRefused, and the fifth text. Code 0 was excluded
    // above, so the index never falls below 0.
    if (rep <= 8)
      SocksFail(SocksErrorAuthMethod + rep, kReplyTexts[rep - 1]);
    else
      SocksFail(SocksErrorUnassigned, "unassigned error #" + std::to_string(rep));
    return true;
  }
  // The fifth byte is needed to size the reply: for a bound name it holds the name's length.
  if (SocksReplyCount_ < 5) return true;

  const std::uint8_t type = SocksReply_[3];
  // Whole length: 4 bytes of header, the address, 2 of port. IPv4 makes 10, IPv6 22, and a name of
  // 11 bytes 4 + 1 + 11 + 2 = 18. An unknown type keeps 5, so it passes the wait below and is
  // refused at once.
  std::int32_t length = 5;
  if (type == 0x01) length = 10;
  if (type == 0x03) length = SocksReply_[4] + 7;
  if (type == 0x04) length = 22;
  if (length > kReplyLimit) {
    // A bound name this long would never fit into what is gathered.
    SocksFail(SocksErrorProtocol,
              net::WSocketFormat("socks reply too long: bound name of %d bytes", SocksReply_[4]));
    return true;
  }
  if (SocksReplyCount_ < length) return true;
  if (type != 0x01 && type != 0x03 && type != 0x04) {
    SocksFail(SocksErrorAddressType, "address type not supported");
    return true;
  }

  SocksPhase_ = socksPhaseNone;
  // Held before the owner hears of the session, so that whatever it reads comes in order.
  SocksLeftoverCount_ = SocksReplyCount_ - length;
  // With 30 bytes gathered and a reply of 10, RawReceive serves the 20 left over from offset 10
  // before it reads the socket again.
  SocksLeftoverPos_ = length;
  const platform::SOCKET socket = SocketHandle();
  const platform::TStillOurs alive(LifeToken());
  FireSessionConnected(0);
  if (!alive()) return true;
  return DeliverAfterGrant(socket);
}

// Runs after the grant at either level and repeats the data event while leftover bytes shrink. The
// result is that of the last event, or true if none was raised.
bool TCustomSocksWSocket::DeliverAfterGrant(platform::SOCKET Socket) {
  const platform::TStillOurs alive(LifeToken());
  bool handled = true;
  for (;;) {
    // A handler that closed the connection has nothing more to read.
    if (SocketHandle() != Socket || State() != wsConnected) return handled;
    // The owner hears of data only when there is some.
    if (SocksLeftoverCount_ <= 0 && !TCustomWSocket::HasBufferedInput()) {
      unsigned long pending = 0;
      if (ws::ioctlsocket(Socket, platform::FIONREAD_CMD, &pending) != 0 || pending == 0)
        return handled;
    }
    // Compared after the event to see progress: if 20 bytes were held and 12 remain, the owner is
    // asked again; if 20 remain, the loop ends instead of spinning.
    const std::int32_t held = SocksLeftoverCount_;
    handled = FireDataAvailable(0);
    if (!alive()) return true;
    // The receive loop asks only the platform what is pending: bytes still held here are
    // offered again as long as the owner keeps taking them.
    if (!handled || SocksLeftoverCount_ <= 0 || SocksLeftoverCount_ >= held) return handled;
  }
}
