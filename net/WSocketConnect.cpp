// Connecting: checking and resolving the settings, opening the socket, its options, the
// local binding and the request for network events.

#include <netinet/tcp.h>

#include "net/WSocket.h"

namespace ws = platform::winsock;

namespace {
// "0.0.0.0" and "::" leave the choice of the local address to the system.
bool IsAnyAddress(const std::string& Text) {
  return Text == "0.0.0.0" || Text == "::" || Text == "[::]";
}
}  // namespace

// Does not wait for the peer: it ends in wsConnecting, and the outcome arrives later as a message
// to SocketWindow_. Settings are checked and resolved before a socket exists, so a failure there
// has nothing to close.
void TCustomWSocket::Connect() {
  if (SocketHandle_ != platform::INVALID_SOCKET && State_ != wsClosed) {
    ReportError("Connect: Socket already in use");
    return;
  }
  if (!PortAssigned_) {
    LastError_ = platform::WSAEINVAL;
    ReportError("Connect: No Port Specified");
    return;
  }
  if (!AddrAssigned_) {
    LastError_ = platform::WSAEINVAL;
    ReportError("Connect: No IP Address Specified");
    return;
  }
  if (!ProtoAssigned_) {
    LastError_ = platform::WSAEINVAL;
    ReportError("Connect: No Protocol Specified");
    return;
  }

  try {
    // Each part has its own flag, set only after its lookup succeeded. A Connect that fails at the
    // address therefore keeps the protocol and ports and next time repeats only what is missing.
    if (!ProtoResolved_) {
      ProtoNumber_ = WSocketResolveProto(Proto_);
      SocketType_ = ProtoNumber_ == IPPROTO_TCP   ? SOCK_STREAM
                    : ProtoNumber_ == IPPROTO_UDP ? SOCK_DGRAM
                                                  : SOCK_RAW;
      ProtoResolved_ = true;
    }
    if (!PortResolved_) {
      PortNumber_ = WSocketResolvePort(Port_, Proto_);
      net::SetSocketAddressPort(RemoteSockAddr_, static_cast<std::uint16_t>(PortNumber_));
      PortResolved_ = true;
    }
    if (!LocalPortResolved_) {
      LocalPortNumber_ = WSocketResolvePort(LocalPort_, Proto_);
      LocalPortResolved_ = true;
    }
    if (!AddrResolved_) {
      // Replaces the whole address but carries over the port stored above, whichever family the
      // host turns out to have.
      net::SetSocketAddressHost(RemoteSockAddr_, net::WSocketResolveAddress(Addr_));
      AddrResolved_ = true;
    }
  } catch (const ESocketException& E) {
    // The user of OnError learns the number from LastError.
    LastError_ = E.ErrorCode() != 0 ? E.ErrorCode() : platform::WSAEINVAL;
    ReportError(std::string("connect: ") + E.what());
    return;
  }

  DiscardSendQueue();

  // The resolved address decides the family, so an IPv6 peer gets an IPv6 socket; BindLocal relies
  // on the same value.
  AddressFamily_ = RemoteSockAddr_.Family();
  const platform::SOCKET socket = ws::socket(AddressFamily_, SocketType_, ProtoNumber_);
  SocketHandle_ = socket;
  if (socket == platform::INVALID_SOCKET) {
    ReportSocketError("Connect (socket)");
    return;
  }
  // Normally cleared by the last close already; not when this Connect runs inside the
  // OnSessionClosed of that close.
  CloseReported_ = false;
  // A handler of the state change may close or destroy the component.
  if (!ChangeState(wsOpened)) return;
  // The steps below can report errors, and a handler may then close or destroy the component. This
  // remembers the present socket, and the checks stop Connect before it touches members that are
  // gone or belong to another connection.
  const platform::TStillOurs same(LifeToken(), SocketHandle_);

  if (SocketType_ == SOCK_STREAM) {
    const std::int32_t on = -1;
    const char* value = reinterpret_cast<const char*>(&on);
    if (ws::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, value, sizeof on) != 0) {
      ReportSocketError("setsockopt(SO_REUSEADDR)");
      return;
    }
    if (ComponentOptions_.Contains(wsoTcpNoDelay) &&
        ws::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, value, sizeof on) != 0) {
      ReportSocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
      return;
    }
    ApplyLinger();
    if (!same()) return;
    if (ws::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, value, sizeof on) != 0) {
      ReportSocketError("setsockopt(SO_KEEPALIVE)");
      return;
    }
    // With local port 0 and an "any" address no bind is needed, since connect lets the system
    // choose both. Either a fixed port or a specific address requires one.
    if (LocalPortNumber_ != 0 || !IsAnyAddress(LocalAddr_)) {
      BindLocal();
      if (!same()) return;
    }
  }

  SelectMask_ = platform::FD_READ | platform::FD_WRITE | platform::FD_ACCEPT |
                platform::FD_CONNECT | platform::FD_CLOSE;
  // Must come before connect: it makes the socket non-blocking and asks for the FD_CONNECT message
  // that tells how the attempt ended.
  if (ws::WSAAsyncSelect(socket, SocketWindow_, net::SocketMsgSelect, SelectMask_) != 0) {
    ReportSocketError("WSAAsyncSelect");
    return;
  }

  if (ws::connect(socket, RemoteSockAddr_.Get(), RemoteSockAddr_.length) != 0) {
    const int error = ws::WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect and means that the attempt is
    // under way; other errors end it here.
    if (error != platform::WSAEWOULDBLOCK) {
      LastError_ = error;
      ReportSocketError("Connect");
      return;
    }
  }
  // Kept as the last step, because a handler of the change may close or destroy the component.
  ChangeState(wsConnecting);
}

// With wsLingerNoSet the socket keeps the system's own setting. Abort also calls this, just before
// it closes a connected TCP socket.
void TCustomWSocket::ApplyLinger() {
  if (LingerOnOff_ == wsLingerNoSet) return;
  if (SocketHandle_ == platform::INVALID_SOCKET) {
    ReportError("Cannot set linger option at this time");
    return;
  }
  const platform::WinLinger linger{static_cast<std::uint16_t>(LingerOnOff_),
                                   static_cast<std::uint16_t>(LingerTimeout_)};
  if (ws::setsockopt(SocketHandle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger),
                     sizeof linger) != 0)
    ReportSocketError("setsockopt(SO_LINGER)");
}

// Gives the socket its local address and port before it connects, then reads back what the system
// assigned.
void TCustomWSocket::BindLocal() {
  net::TSocketAddress local;
  if (IsAnyAddress(LocalAddr_)) {
    // "Any" of the connection's own family, so that only the port is chosen.
    local = net::AnyIPv4Address();
    // The IPv6 "any" address is all zero bytes like the IPv4 one, so only family and length need
    // changing. Binding an address of the other family would fail.
    if (AddressFamily_ == AF_INET6) {
      local.storage.ss_family = AF_INET6;
      local.length = sizeof(sockaddr_in6);
    }
  } else {
    // A local address that cannot be resolved ends Connect with the exception.
    local = net::WSocketResolveAddress(LocalAddr_);
  }
  // Set after the address is final, because the assignments above replace the whole structure,
  // port included.
  net::SetSocketAddressPort(local, static_cast<std::uint16_t>(LocalPortNumber_));
  if (ws::bind(SocketHandle_, local.Get(), local.length) != 0) {
    ReportErrorFmt("winsock.bind failed, error #%d", ws::WSAGetLastError());
    return;
  }
  net::TSocketAddress bound;
  int length = sizeof bound.storage;
  if (ws::getsockname(SocketHandle_, reinterpret_cast<sockaddr*>(&bound.storage), &length) != 0) {
    ReportErrorFmt("winsock.getsockname failed, error #%d", ws::WSAGetLastError());
    return;
  }
  bound.length = length;
  // For a requested port of 0 this is the number the system picked, say 50123; the number and its
  // text are updated together.
  LocalPortNumber_ = net::SocketAddressPort(bound);
  LocalPort_ = std::to_string(LocalPortNumber_);
}

// Fills the address to connect to from the given host and port instead of Addr_ and Port_. With
// both flags set, Connect skips its own lookups and uses what is held here; a part already
// resolved stays as it is. A failed lookup leaves by exception with its flag still unset.
void TCustomWSocket::HoldPeer(const std::string& Host, const std::string& PortText) {
  if (!PortResolved_) {
    net::SetSocketAddressPort(RemoteSockAddr_, WSocketResolvePort(PortText, Proto_));
    PortResolved_ = true;
  }
  if (!AddrResolved_) {
    net::SetSocketAddressHost(RemoteSockAddr_, net::WSocketResolveAddress(Host));
    AddrResolved_ = true;
  }
}

// Works out the number of Port_ alone, leaving RemoteSockAddr_ and PortResolved_ untouched, so a
// peer stored by HoldPeer keeps its own port.
void TCustomWSocket::ResolvePortNumber() {
  PortNumber_ = WSocketResolvePort(Port_, Proto_);
}
