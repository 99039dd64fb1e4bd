// The asynchronous host lookup and the peer's address.

#include <cstring>

#include "net/WSocket.h"

namespace ws = platform::winsock;

namespace {
// Looks up a host without blocking and reads the peer's address. DnsLookup answers address
// literals at once, firing OnDnsLookupDone before it returns; names go to the library, whose reply
// reaches HandleLookupDone as a message. LookupHandle_ links the two: it is zero while no request
// runs, and is cleared before the event so that a handler can start the next lookup.
std::string DottedText(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return ws::inet_ntoa(a);
}
}  // namespace

void TCustomWSocket::DnsLookup(const std::string& Host) {
  const platform::TStillOurs alive(LifeToken());
  if (Host.empty()) {
    ReportError("DNS lookup: invalid host name.");
    if (!alive()) return;
    FireDnsLookupDone(platform::WSAEINVAL);
    return;
  }
  if (LookupHandle_ != 0) {
    // Replaced without an event: only the new lookup reports.
    ws::WSACancelAsyncRequest(LookupHandle_);
    LookupHandle_ = 0;
  }
  DnsResult_.clear();
  DnsResultList_.clear();

  const std::uint32_t address = ws::inet_addr(Host.c_str());
  if (address != INADDR_NONE) {
    DnsResult_ = DottedText(address);
    FireDnsLookupDone(0);
    return;
  }
  if (net::IsIPv6Address(Host)) {
    // A literal needs no resolver either; the result is its usual text.
    DnsResult_ = net::WSocketAddressText(net::WSocketResolveAddress(Host));
    FireDnsLookupDone(0);
    return;
  }
  if (SocketWindow_ == 0) {
    ReportError("DnsLookup: Window not assigned");
    if (!alive()) return;
  }
  // HandleLookupDone stores a reply whenever no handle is recorded, so one left by a cancelled
  // lookup must not pass for the new one's.
  EarlyReplyPending_ = false;
  LookupHandle_ = ws::WSAAsyncGetAddrInfo(SocketWindow_, net::SocketMsgHostByName, Host.c_str(),
                                          LookupBuffer_, kLookupBufferSize);
  if (LookupHandle_ == 0) {
    ReportErrorFmt("%s: can't start DNS lookup, error #%d", Host.c_str(), ws::WSAGetLastError());
    return;
  }
  if (EarlyReplyPending_) {
    // The reply overtook the recording of its own handle.
    EarlyReplyPending_ = false;
    TMessage reply = EarlyReply_;
    HandleLookupDone(reply);
  }
}

void TCustomWSocket::CancelDnsLookup() {
  if (LookupHandle_ == 0) return;
  if (ws::WSACancelAsyncRequest(LookupHandle_) != 0) {
    // Cleared before the report, which may throw or run a handler that calls in again.
    LookupHandle_ = 0;
    ReportSocketError("WSACancelAsyncRequest");
    return;
  }
  LookupHandle_ = 0;
  if (!Destroying_) FireDnsLookupDone(platform::WSAEINTR);
}

void TCustomWSocket::HandleLookupDone(TMessage& Msg) {
  if (LookupHandle_ == 0) {
    EarlyReply_ = Msg;
    EarlyReplyPending_ = true;
    return;
  }
  // A late reply of a replaced lookup carries another handle and is dropped.
  if (Msg.WParam != LookupHandle_) return;
  LookupHandle_ = 0;
  auto error = static_cast<std::uint16_t>(platform::SelectError(Msg.LParam));
  if (error == 0) {
    for (const net::TSocketAddress& address : platform::AddrInfoList(LookupBuffer_))
      DnsResultList_.push_back(net::WSocketAddressText(address));
    if (DnsResultList_.empty()) {
      // A success without an address cannot be connected to: report it as no data.
      error = platform::WSANO_DATA;
    } else {
      DnsResult_ = DnsResultList_.front();
    }
  }
  FireDnsLookupDone(error);
}

std::string TCustomWSocket::PeerAddr() {
  if (State_ != wsConnected) return "error";
  net::TSocketAddress peer;
  // Goes in as the room in the storage and comes back as the size of the address, which the text
  // conversion needs in peer.length.
  int length = sizeof peer.storage;
  if (ws::getpeername(SocketHandle_, reinterpret_cast<sockaddr*>(&peer.storage), &length) != 0) {
    ReportSocketError("GetPeerName");
    return "error";
  }
  peer.length = length;
  return net::WSocketAddressText(peer);
}

// Asks the system again rather than sharing PeerAddr's answer, and gives "error" in place of a
// number when there is no peer to ask about.
std::string TCustomWSocket::PeerPort() {
  if (State_ != wsConnected) return "error";
  net::TSocketAddress peer;
  int length = sizeof peer.storage;
  if (ws::getpeername(SocketHandle_, reinterpret_cast<sockaddr*>(&peer.storage), &length) != 0) {
    ReportSocketError("GetPeerPort");
    return "error";
  }
  peer.length = length;
  return std::to_string(net::SocketAddressPort(peer));
}
