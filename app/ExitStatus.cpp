#include "app/ExitStatus.h"

namespace {

// Error numbers of OnRequestDone and the exit status each range stands for. The first range
// that holds the number wins, so single numbers come before the ranges around them.
struct TErrorRange {
  std::uint16_t First;
  std::uint16_t Last;
  int Exit;
};

constexpr TErrorRange ErrorRanges[] = {
    // The client's own reception failures: a received line too long (4); a response that
    // cannot be read, such as a malformed status line or too many relocations (404).
    {4, 4, CliProtocol},
    {404, 404, CliProtocol},
    // Failures with numbers of their own: no response, a header or body cut short, a header
    // too large, bad framing, a status that is no number, a relocation not followed, any
    // other reception failure - the server's answer is at fault.
    {5, 10, CliProtocol},
    // The local stream refused the body, or the upload could not be read.
    {11, 11, CliLocalFile},
    {12, 12, CliProtocol},
    // The request could not be sent.
    {13, 13, CliNetwork},
    {14, 14, CliProtocol},
    // The SOCKS server closed the connection during its negotiation.
    {15, 15, CliNetwork},
    //
    // Socket errors: network down or unreachable, connection reset or aborted, not
    // connected, shut down, timed out, refused, host down or unreachable.
    {10050, 10054, CliNetwork},
    {10057, 10058, CliNetwork},
    {10060, 10061, CliNetwork},
    {10064, 10065, CliNetwork},
    // Host lookup: not found, try again, failure, no address.
    {11001, 11004, CliNetwork},
    // SOCKS: the server wants a login we do not offer (20003) or refused ours (20015); its
    // reply is not SOCKS (20002); any other refusal or failure of the SOCKS server.
    {20003, 20003, CliAuth},
    {20015, 20015, CliAuth},
    {20002, 20002, CliProtocol},
    // TLS: the settings, the handshake, the certificate, a connection ended inside it, the
    // session broken after it (also once the answer's header has come).
    {20101, 20199, CliTls},
    {20001, 20017, CliNetwork},
};

struct TStatusRange {
  std::int32_t First;
  std::int32_t Last;
  int Exit;
};

// Answers of the server (status line received, no error number).
constexpr TStatusRange StatusRanges[] = {
    {401, 401, CliAuth},
    {407, 407, CliAuth},
    {400, 999, CliServerError},
};

}  // namespace

int ExitStatusFor(const TRequestOutcome& outcome) {
  if (outcome.Signal != 0) return 128 + outcome.Signal;
  if (outcome.LocalFileFailed) return CliLocalFile;
  if (outcome.Incomplete) return CliProtocol;
  if (outcome.NotFollowed) return CliServerError;
  if (outcome.Succeeded) return CliSuccess;
  if (outcome.Error != 0) {
    for (const TErrorRange& range : ErrorRanges) {
      if (outcome.Error >= range.First && outcome.Error <= range.Last) return range.Exit;
    }
    return CliFailure;
  }
  if (outcome.StatusLineReceived) {
    for (const TStatusRange& range : StatusRanges) {
      if (outcome.StatusCode >= range.First && outcome.StatusCode <= range.Last) return range.Exit;
    }
  }
  return CliFailure;
}
