#pragma once
// Plays a canned response to a real request of an HTTP client over loopback, cut into the
// pieces a test chooses: the client runs its whole receive path, from the socket's read
// notification to its events and its ResponseStream.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpProt.h"
#include "support/Loopback.h"
#include "support/ScriptedSocketLibrary.h"

namespace support {

// How the peer ends the connection once the response is written.
enum class PeerEnd { KeepOpen, Close, Reset };

struct CannedExchange {
  CannedExchange(std::string Response_, std::vector<std::size_t> Pieces_ = {},
                 PeerEnd End_ = PeerEnd::Close, THttpRequest Kind_ = rqGet)
      : Response(std::move(Response_)), Pieces(std::move(Pieces_)), End(End_), Kind(Kind_) {}

  std::string Response;
  // Each read of the client takes at most the next piece's bytes, so the response arrives
  // cut exactly there; empty: read as it comes.
  std::vector<std::size_t> Pieces;
  PeerEnd End;
  THttpRequest Kind;  // rqGet, rqHead or rqPut: the public requests
};

// A loopback peer that answers one request of an HTTP client with a canned response. It
// stands in as the client's proxy (Play sets Proxy and ProxyPort), so the URL's host is never
// looked up. While it lives, the socket library is one whose reads it can cut.
class CannedResponsePeer {
 public:
  CannedResponsePeer();
  CannedResponsePeer(const CannedResponsePeer&) = delete;
  CannedResponsePeer& operator=(const CannedResponsePeer&) = delete;

  // Runs a request of Client (set up by the caller: URL, stream, handlers) with the blocking
  // call of its kind (Get, Head or Put). Once it has gone out, Sent runs (a test drops the
  // events of the request's start there); then the response is written and the peer ends as
  // the exchange says, until Done holds. A request still running then is aborted, so a test
  // that looks at one under way does so in Done. Returns whether Done held within the generous
  // deadline (false too when the request never went out).
  bool Play(THttpCli& Client, const CannedExchange& Exchange, const std::function<void()>& Sent,
            const std::function<bool()>& Done);

 private:
  // The peer's part of Play, inside the client's blocking call.
  bool Converse(THttpCli& Client, const CannedExchange& Exchange, const std::function<void()>& Sent,
                const std::function<bool()>& Done);

  LoopbackListener Listener_;
  ScriptedSocketLibrary Library_;
  ScopedSocketLibrary Installed_;
  LoopbackPeer Peer_;
  // The pieces of the response being read, the current one and its bytes still to come.
  std::vector<std::size_t> Pieces_;
  std::size_t Piece_ = 0;
  std::size_t Left_ = 0;
};

}  // namespace support
