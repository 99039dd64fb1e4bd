#pragma once
// The failures of the HTTP client: the exception of its blocking operations and the numbers
// its own failures carry.

#include <cstdint>
#include <stdexcept>
#include <string>

// The failure of a blocking operation. ErrorCode: 1 busy, 2 nothing to post, 4 a received
// line too long, otherwise the HTTP status (400 or more; 404 for the component's own
// failures).
class EHttpException : public std::runtime_error {
 public:
  EHttpException(const std::string& Msg, std::uint16_t ErrorCode)
      : std::runtime_error(Msg), ErrorCode_(ErrorCode) {}
  std::uint16_t ErrorCode() const { return ErrorCode_; }

 private:
  std::uint16_t ErrorCode_;
};

// Numbers OnRequestDone carries for failures of the component's own (below the socket error
// numbers, which start at 10000). Each ends the request with StatusCode 404 and a
// ReasonPhrase saying what happened.
enum THttpFailure : std::uint16_t {
  httpAborted = 3,             // Abort
  httpLineTooLong = 4,         // a received line longer than the receive buffer
  httpNoResponse = 5,          // the connection ended before a complete status line
  httpHeaderCut = 6,           // the connection ended inside the response header
  httpBodyCut = 7,             // the connection ended before the body was complete
  httpHeaderTooLarge = 8,      // more header lines or bytes than the client accepts
  httpInvalidFraming = 9,      // a bad Content-Length or a malformed chunk
  httpInvalidStatus = 10,      // the status code is not a number of three digits
  httpLocalStreamFailed = 11,  // ResponseStream refused the body (or the upload failed)
  httpRelocationRefused = 12,  // a Location this client does not follow
  httpRequestNotSent = 13,     // the request could not be composed or sent
  httpReceiveFailed = 14,      // any other failure while the response was received
  httpSocksClosed = 15,        // the SOCKS server closed the connection while negotiating
  // The proxy's answer to CONNECT was no HTTP answer, or data came behind it.
  httpInvalidTunnelAnswer = 404,
};

// Error is one of the numbers above, not one the socket layer reported (a socket, host
// lookup, SOCKS or TLS error).
constexpr bool IsHttpFailure(std::int32_t Error) {
  return (Error >= httpAborted && Error <= httpSocksClosed) || Error == httpInvalidTunnelAnswer;
}

// What went wrong, by the number OnRequestDone carries, for a front end that tells the user
// (the command line's exit status, the window's failure lines).
enum class THttpFailureKind : std::uint8_t {
  None,            // 0: no failure
  Aborted,         // Abort
  Protocol,        // the answer of the server, the proxy or the SOCKS server breaks the protocol
  LocalStream,     // ResponseStream refused the body, or the upload could not be read
  Network,         // the peer was not found or reached, or the connection to it broke
  Authentication,  // the SOCKS server wants a login not offered, or refused the one given
  Tls,             // the TLS settings, the handshake, the certificate or the session after it
  Other,           // anything else (an invalid argument, no buffer space)
};
THttpFailureKind FailureKind(std::int32_t Error);
