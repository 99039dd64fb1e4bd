// The HTTP client's timeouts against servers that stay silent: each ends the request as a
// failure that names it, with error 10060, and no sooner than its limit. The limits in
// seconds take about one each; those in milliseconds less.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocksServer.h"

namespace {

using support::Bytes;
using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;
using support::ScriptedSocksServer;
using support::SocksStep;
using Clock = std::chrono::steady_clock;

// What one request left behind, read from the client and its done event. Error starts at 0 and is
// filled from OnRequestDone alone, so a check for 10060 also proves that the event came.
struct Outcome {
  int Status = 0;
  std::string Reason;
  std::uint16_t Error = 0;
  Clock::duration Took{};
};

// A timeout makes Get throw; the exception is dropped here because the status and reason are read
// from the client afterwards, for success and failure alike. The handler writes to the local
// Result, so a later request on the same client has to go through RunGet again, which installs a
// new one first.
Outcome RunGet(THttpCli& Client) {
  Outcome Result;
  Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t Error) {
    Result.Error = Error;
  };
  // The steady clock is not moved by changes of the system time, so the lower bounds the tests put
  // on Took hold.
  const auto Start = Clock::now();
  try {
    Client.Get();
  } catch (const EHttpException&) {
  }
  Result.Took = Clock::now() - Start;
  Result.Status = Client.StatusCode();
  Result.Reason = Client.ReasonPhrase();
  return Result;
}

// The header promises 100 body bytes and none follow: the reply stops at its gate until the test
// calls OpenGate. A client that has taken the 200 header is therefore left waiting in the middle
// of a response.
ScriptedReply HeaderThenSilence() {
  ScriptedReply Reply = ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"});
  Reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  return Reply;
}

TEST(HttpTimeouts, EachLimitEndsASilentTransferAndNamesItself) {
  struct Case {
    const char* Name;
    // In seconds. 0 is also the client's default for the three, as the last test checks.
    std::uint32_t Connect, Idle, Max;
    bool SilentSocks;  // the connection never gets established
    std::string Reason;
  };
  // A row sets one limit to 1 and the others to 0, so the expected text can come from that limit
  // alone.
  const Case Cases[] = {
      {"connect", 1, 0, 0, true, "Connect timed out after 1 s"},
      {"idle", 0, 1, 0, false, "Idle timed out: no byte received or sent for 1 s"},
      {"whole request", 0, 0, 1, false, "Maximum time of 1 s reached"},
  };
  for (const Case& C : Cases) {
    ScriptedHttpServer Server;
    // In the connect row this reply is never reached, because the SOCKS server stays silent before
    // a connection to Server exists.
    Server.Add(HeaderThenSilence());
    // Takes the method selection and never answers it.
    ScriptedSocksServer Socks({SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::AwaitGate()});
    // A new client per row keeps the limits and proxy settings of one row out of the next.
    THttpCli Client;
    platform::TMemoryStream Body;
    Client.SetResponseStream(&Body);
    Client.SetURL(Server.Url("/slow"));
    Client.SetConnectTimeout(C.Connect);
    Client.SetIdleTimeout(C.Idle);
    Client.SetMaxTime(C.Max);
    // The other two rows connect to Server directly and leave the SOCKS server unused.
    if (C.SilentSocks) {
      Client.SetSocksServer("127.0.0.1");
      Client.SetSocksPort(Socks.PortText());
    }
    const Outcome Result = RunGet(Client);
    // Opened after RunGet has returned, so neither server can have spoken again while the limit
    // was running.
    Server.OpenGate();
    Socks.OpenGate();
    // In the idle and whole-request rows the server did answer 200; the timeout replaces that
    // status with 404 and its reason with the limit's own text.
    EXPECT_EQ(Result.Status, 404) << C.Name;
    EXPECT_EQ(Result.Reason, C.Reason) << C.Name;
    EXPECT_EQ(Result.Error, 10060) << C.Name;
    // There is no upper bound, so a slow machine cannot fail the test; what must not happen is a
    // limit that ends the request early.
    EXPECT_GE(Result.Took, std::chrono::seconds(1)) << C.Name;
    EXPECT_EQ(Client.State(), hsIdle) << C.Name;
  }
}

// Same servers as in the test above, but with both forms of the limits set: had a seconds value
// counted, the reason would name 300 s.
TEST(HttpTimeouts, MillisecondLimitsWinOverSecondsAndNameTheirFraction) {
  struct Case {
    const char* Name;
    std::uint32_t ConnectMs, IdleMs, MaxMs;
    bool SilentSocks;
    std::string Reason;
    // The row's nonzero limit once more, as a duration to compare with the time taken.
    std::chrono::milliseconds Limit;
  };
  // The reason gives the limit in seconds without trailing zeros: 250 ms reads 0.25 s, 300 ms
  // reads 0.3 s and 1500 ms reads 1.5 s.
  const Case Cases[] = {
      {"connect", 250, 0, 0, true, "Connect timed out after 0.25 s",
       std::chrono::milliseconds(250)},
      {"idle", 0, 300, 0, false, "Idle timed out: no byte received or sent for 0.3 s",
       std::chrono::milliseconds(300)},
      {"whole request", 0, 0, 1500, false, "Maximum time of 1.5 s reached",
       std::chrono::milliseconds(1500)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ScriptedHttpServer Server;
    Server.Add(HeaderThenSilence());
    ScriptedSocksServer Socks({SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::AwaitGate()});
    THttpCli Client;
    platform::TMemoryStream Body;
    Client.SetResponseStream(&Body);
    Client.SetURL(Server.Url("/slow"));
    // The seconds settings would wait far longer: the finer ones count.
    Client.SetConnectTimeout(300);
    Client.SetIdleTimeout(300);
    Client.SetMaxTime(300);
    // Set after the seconds. Two of the three values are 0 in a row, and the reason must still
    // name the third.
    Client.SetConnectTimeoutMs(C.ConnectMs);
    Client.SetIdleTimeoutMs(C.IdleMs);
    Client.SetMaxTimeMs(C.MaxMs);
    if (C.SilentSocks) {
      Client.SetSocksServer("127.0.0.1");
      Client.SetSocksPort(Socks.PortText());
    }
    const Outcome Result = RunGet(Client);
    Server.OpenGate();
    Socks.OpenGate();
    EXPECT_EQ(Result.Status, 404);
    EXPECT_EQ(Result.Reason, C.Reason);
    EXPECT_EQ(Result.Error, 10060);
    EXPECT_GE(Result.Took, C.Limit);
  }
}

TEST(HttpTimeouts, NoneByDefaultAndLimitsNotReachedChangeNothing) {
  // The two replies are used up in order, one per request.
  ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nagain"));
  THttpCli Client;
  // Read before the setters below run, so these are the values of a new client.
  EXPECT_EQ(Client.ConnectTimeout(), 0u);
  EXPECT_EQ(Client.IdleTimeout(), 0u);
  EXPECT_EQ(Client.MaxTime(), 0u);
  platform::TMemoryStream Body;
  Client.SetResponseStream(&Body);
  Client.SetURL(Server.Url("/a"));
  Client.SetConnectTimeout(30);
  Client.SetIdleTimeout(30);
  Client.SetMaxTime(30);
  Outcome Result = RunGet(Client);
  EXPECT_EQ(Result.Status, 200);
  EXPECT_EQ(Result.Error, 0);
  // A second request on the same client starts its clocks again.
  Client.SetURL(Server.Url("/b"));
  Result = RunGet(Client);
  EXPECT_EQ(Result.Status, 200);
  // The response stream is neither cleared nor rewound between the requests, so the second body
  // lands behind the first.
  EXPECT_EQ(std::string(Body.Data(), static_cast<std::size_t>(Body.Size())), "helloagain");
}

}  // namespace
