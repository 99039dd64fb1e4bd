#pragma once
// Where the time of a request went: the moments its steps ended, measured from its start. The
// record is kept for every request; reading it changes nothing.

#include <chrono>
#include <cstdint>

// Microseconds from the request's start; -1 for a step that did not happen (no TLS on an
// http:// URL, no answer after a refused connection). After a relocation the steps are those of
// the last connection, still counted from the start of the whole request.
struct THttpTiming {
  std::int64_t LookupDone = -1;
  std::int64_t Connected = -1;  // the TCP connection (to the proxy or SOCKS server, if any)
  std::int64_t TlsDone = -1;
  std::int64_t RequestSent = -1;  // the last byte of the request, its body included
  std::int64_t FirstByte = -1;    // the first byte of the answer
  std::int64_t LastByte = -1;     // the last byte of the answer
  std::int64_t Total = -1;        // the request's end (set once it is over)
  int Redirects = 0;
};

namespace http {

// Fills a THttpTiming as the request goes.
class THttpTimingRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  // TcpUp: the socket reports its connection up, which counts as Connected once the connection
  // turns out to work (Connected, or a TLS handshake that got an answer); a refused one
  // reports it too.
  enum class TStep : std::uint8_t {
    LookupDone,
    TcpUp,
    Connected,
    TlsDone,
    RequestSent,
    Received,
    End
  };

  void Start();
  // A new connection of the same request (a relocation): its steps replace the last one's.
  void NewConnection(int redirects);
  void Mark(TStep step);
  const THttpTiming& Record() const { return Record_; }

 private:
  std::int64_t Elapsed() const;

  Clock::time_point Start_{};
  bool Running_ = false;
  std::int64_t TcpUp_ = -1;
  THttpTiming Record_;
};

}  // namespace http
