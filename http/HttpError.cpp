// The kinds of the client's failure numbers: its own, and those of the socket layer below.

#include "http/HttpError.h"

#include "net/SocksWSocket.h"
#include "net/TlsWSocket.h"
#include "platform/WinTypes.h"

THttpFailureKind FailureKind(std::int32_t Error) {
  switch (Error) {
    case 0: return THttpFailureKind::None;
    case httpAborted: return THttpFailureKind::Aborted;
    case httpLocalStreamFailed: return THttpFailureKind::LocalStream;
    // The request never reached the server whole; the SOCKS server went away.
    case httpRequestNotSent:
    case httpSocksClosed: return THttpFailureKind::Network;
    // A SOCKS reply of another protocol.
    case SocksErrorVersion: return THttpFailureKind::Protocol;
    case SocksErrorAuthMethod:
    case SocksErrorAuthFailed: return THttpFailureKind::Authentication;
    default: break;
  }
  // Every other failure of the client's own lies in the answer it received.
  if (IsHttpFailure(Error)) return THttpFailureKind::Protocol;
  if (IsTlsError(Error)) return THttpFailureKind::Tls;
  if (platform::IsConnectionError(Error) || platform::IsHostLookupError(Error) ||
      IsSocksError(Error))
    return THttpFailureKind::Network;
  return THttpFailureKind::Other;
}
