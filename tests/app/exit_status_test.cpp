// The one mapping from a finished request to the command line's exit status, row by row,
// including the numbers no loopback server can produce on demand.

#include <gtest/gtest.h>

#include <csignal>

#include "app/ExitStatus.h"

namespace {

TRequestOutcome Failed(std::uint16_t error, std::int32_t status = 404, bool answered = false) {
  TRequestOutcome outcome;
  outcome.StatusCode = status;
  outcome.Error = error;
  outcome.StatusLineReceived = answered;
  return outcome;
}

TEST(ExitStatus, EachRowOfTheTable) {
  const struct {
    const char* name;
    TRequestOutcome outcome;
    int status;
  } cases[] = {
      {"success", {true, 200, true, 0, false, false, 0}, 0},
      {"a document without status line", {true, 0, false, 0, false, false, 0}, 0},
      {"abort without a signal", Failed(3), 1},
      {"client refused to start (busy)", Failed(0, 0), 1},
      {"empty host at run time", Failed(10022), 1},
      {"line too long", Failed(4, 404, true), 7},
      {"no answer of the proxy to CONNECT", Failed(404, 404, true), 7},
      {"no response at all", Failed(5), 7},
      {"closed inside the header", Failed(6, 404, true), 7},
      {"closed inside the body", Failed(7, 404, true), 7},
      {"header too large", Failed(8, 404, true), 7},
      {"invalid framing", Failed(9, 404, true), 7},
      {"status code not a number", Failed(10, 404, true), 7},
      {"local stream refused the body", Failed(11, 404, true), 3},
      {"relocation refused", Failed(12, 404, true), 7},
      {"request could not be sent", Failed(13), 4},
      {"other reception failure", Failed(14, 404, true), 7},
      {"SOCKS server closed during its negotiation", Failed(15), 4},
      {"reset inside the body", Failed(10054, 404, true), 4},
      {"network down", Failed(10050), 4},
      {"network unreachable", Failed(10051), 4},
      {"connection aborted", Failed(10053), 4},
      {"connection reset", Failed(10054), 4},
      {"not connected", Failed(10057), 4},
      {"timed out", Failed(10060), 4},
      {"connection refused", Failed(10061), 4},
      {"host down", Failed(10064), 4},
      {"host unreachable", Failed(10065), 4},
      {"no buffer space (not a network verdict)", Failed(10055), 1},
      {"host not found", Failed(11001), 4},
      {"lookup: try again", Failed(11002), 4},
      {"lookup: no address", Failed(11004), 4},
      {"SOCKS logic error", Failed(20001), 4},
      {"SOCKS version error", Failed(20002), 7},
      {"SOCKS wants a login we do not offer", Failed(20003), 6},
      {"SOCKS general failure", Failed(20004), 4},
      {"SOCKS connection refused", Failed(20008), 4},
      {"SOCKS user and password refused", Failed(20015), 6},
      {"SOCKS request rejected", Failed(20016), 4},
      {"SOCKS level 4 name not resolved", Failed(20017), 4},
      {"TLS settings unusable", Failed(20101), 5},
      {"TLS handshake refused", Failed(20102), 5},
      {"TLS certificate refused", Failed(20103), 5},
      {"TLS connection ended in the handshake", Failed(20104), 5},
      {"TLS session failed after the header", Failed(20105, 404, true), 5},
      {"401 from the server", Failed(0, 401, true), 6},
      {"407 from the proxy", Failed(0, 407, true), 6},
      {"400", Failed(0, 400, true), 8},
      {"404 from the server", Failed(0, 404, true), 8},
      {"503", Failed(0, 503, true), 8},
      {"the client's own 404 without a number", Failed(0, 404, false), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitStatusFor(c.outcome), c.status) << c.name;
}

TEST(ExitStatus, ASignalWinsOverEverythingAndTheLocalFileOverTheNetwork) {
  TRequestOutcome outcome = Failed(3, 404, true);
  outcome.Signal = SIGINT;
  EXPECT_EQ(ExitStatusFor(outcome), 130);
  outcome.Signal = SIGTERM;
  EXPECT_EQ(ExitStatusFor(outcome), 143);

  // The disk filled up, and so the download ended as a failure.
  outcome = Failed(404, 404, true);
  outcome.LocalFileFailed = true;
  EXPECT_EQ(ExitStatusFor(outcome), 3);
  // The document arrived whole but could not be put in place.
  outcome = TRequestOutcome{true, 200, true, 0, true, false, 0};
  EXPECT_EQ(ExitStatusFor(outcome), 3);
  // Called a success, but cut short or with no answer at all: a protocol error.
  outcome = TRequestOutcome{false, 200, true, 0, false, true, 0};
  EXPECT_EQ(ExitStatusFor(outcome), 7);
  // Called a success, but a redirection that was not followed: no document, like an error page.
  outcome = TRequestOutcome{false, 302, true, 0, false, false, 0, true};
  EXPECT_EQ(ExitStatusFor(outcome), 8);
}

}  // namespace
