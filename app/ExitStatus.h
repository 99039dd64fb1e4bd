#pragma once
// How a finished command-line transfer ends the process: wget's exit statuses.

#include <cstdint>

enum TCliExit : int {
  CliSuccess = 0,
  CliFailure = 1,       // any failure not named below
  CliUsage = 2,         // bad option, malformed URL, no terminal to ask for a password
  CliLocalFile = 3,     // FILE cannot be created, opened, read, written or put in place
  CliNetwork = 4,       // lookup, connect, reset, timeout, proxy or SOCKS server refusal
  CliTls = 5,           // TLS handshake or certificate refused
  CliAuth = 6,          // 401, 407, SOCKS user and password refused
  CliProtocol = 7,      // no or malformed status line, incomplete body, too many relocations
  CliServerError = 8,   // any other answer of the server of 400 or more, a 3xx not followed
  CliInterrupted = 130  // 128 + the signal that ended the transfer (130 for Ctrl-C)
};

// What is known about a request once its action returned.
struct TRequestOutcome {
  bool Succeeded = false;           // the action reported success
  std::int32_t StatusCode = 0;      // the client's StatusCode
  bool StatusLineReceived = false;  // the server answered (ResponseHeaders not empty)
  std::uint16_t Error = 0;          // the number OnRequestDone carried
  bool LocalFileFailed = false;     // FILE could not be written or put in place
  bool Incomplete = false;          // reported a success, but the document is not whole
  int Signal = 0;                   // the signal that aborted the request, or 0
  bool NotFollowed = false;         // reported a success, but the answer was a 3xx not followed
};

// The one mapping from a finished request to the program's exit status.
int ExitStatusFor(const TRequestOutcome& outcome);
