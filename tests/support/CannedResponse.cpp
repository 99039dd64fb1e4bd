#include "support/CannedResponse.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "support/Pump.h"

namespace support {

namespace {

bool Writable(int Fd) {
  pollfd P{Fd, POLLOUT, 0};
  return ::poll(&P, 1, 0) > 0;
}

// Writes Bytes without blocking the thread that runs the client: while the peer's buffers
// are full, the client's messages are dispatched so that it reads on. False when the client
// closed (or the deadline passed) before everything went out.
bool WriteAll(LoopbackPeer& Peer, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t N = ::send(Peer.Fd(), Bytes.data(), Bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (N > 0) {
      Bytes.remove_prefix(static_cast<std::size_t>(N));
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!PumpUntil([&] { return Writable(Peer.Fd()); })) return false;
  }
  return true;
}

// Reads what the client has sent so far, so that closing the peer sends an orderly end
// rather than a reset for unread bytes.
void DrainReceived(LoopbackPeer& Peer) {
  char Buffer[4096];
  for (;;) {
    const ssize_t N = ::recv(Peer.Fd(), Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (N > 0 || (N < 0 && errno == EINTR)) continue;
    return;
  }
}

}  // namespace

CannedResponsePeer::CannedResponsePeer() : Installed_(Library_) {
  Library_.Recv = [this](platform::SOCKET S, char* Buffer, int Length, int Flags) {
    if (Piece_ >= Pieces_.size()) return Library_.RealRecv(S, Buffer, Length, Flags);
    const int Want =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Length), Left_));
    const int N = Library_.RealRecv(S, Buffer, Want, Flags);
    if (N > 0 && (Left_ -= static_cast<std::size_t>(N)) == 0 && ++Piece_ < Pieces_.size())
      Left_ = Pieces_[Piece_];
    return N;
  };
}

bool CannedResponsePeer::Play(THttpCli& Client, const CannedExchange& X,
                              const std::function<void()>& Sent,
                              const std::function<bool()>& Done) {
  Pieces_.clear();
  Client.SetProxy("127.0.0.1");
  Client.SetProxyPort(Listener_.PortText());
  bool Played = false;
  // The peer's part runs inside the request's blocking call, from its first turn of the queue.
  PostedAction Peer([&] {
    Played = Converse(Client, X, Sent, Done);
    // Seen what the test wanted while the request goes on: it ends here, so the call returns.
    if (Client.State() != hsIdle) Client.Abort();
  });
  try {
    switch (X.Kind) {
      case rqHead: Client.Head(); break;
      case rqPut: Client.Put(); break;
      default: Client.Get(); break;
    }
  } catch (const EHttpException&) {
    // An answer of 400 or more, or a request ended on the way: the test reads the outcome.
  }
  return Played && Peer.Ran();
}

bool CannedResponsePeer::Converse(THttpCli& Client, const CannedExchange& X,
                                  const std::function<void()>& Sent,
                                  const std::function<bool()>& Done) {
  Peer_ = Listener_.Accept();
  if (!Peer_.Valid()) return false;
  // The header went out in the same turn that reached this state.
  if (!PumpUntil([&] { return Client.State() == hsAwaitingHeader; })) return false;
  DrainReceived(Peer_);
  if (Sent) Sent();
  Pieces_ = X.Pieces;
  Pieces_.erase(std::remove(Pieces_.begin(), Pieces_.end(), 0u), Pieces_.end());
  Piece_ = 0;
  Left_ = Pieces_.empty() ? 0 : Pieces_[0];
  WriteAll(Peer_, X.Response);
  switch (X.End) {
    case PeerEnd::KeepOpen: break;
    case PeerEnd::Close: Peer_.ShutdownWrite(); break;
    case PeerEnd::Reset: Peer_.Reset(); break;
  }
  return PumpUntil(Done);
}

}  // namespace support
