#include "app/ExitStatus.h"

#include "http/HttpError.h"

namespace {

// The exit status of a failure number of OnRequestDone, by what the engine says it means.
int ExitFor(THttpFailureKind kind) {
  switch (kind) {
    case THttpFailureKind::Protocol: return CliProtocol;
    case THttpFailureKind::LocalStream: return CliLocalFile;
    case THttpFailureKind::Network: return CliNetwork;
    case THttpFailureKind::Authentication: return CliAuth;
    case THttpFailureKind::Tls: return CliTls;
    case THttpFailureKind::None:
    case THttpFailureKind::Aborted:
    case THttpFailureKind::Other: break;
  }
  return CliFailure;
}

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
  if (outcome.Error != 0) return ExitFor(FailureKind(outcome.Error));
  if (outcome.StatusLineReceived) {
    for (const TStatusRange& range : StatusRanges) {
      if (outcome.StatusCode >= range.First && outcome.StatusCode <= range.Last) return range.Exit;
    }
  }
  return CliFailure;
}
