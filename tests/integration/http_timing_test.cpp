// The client's timing record: each step's moment in its order, steps that did not happen left
// at -1, a relocation's steps those of its last connection, and a new request starting afresh.

#include <gtest/gtest.h>

#include <string>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/Loopback.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ScriptedHttpServer;
using support::ScriptedReply;

// The exception is dropped so that a refused connection can be examined like a finished request;
// the tests read status and timing from the client.
void RunGet(THttpCli& Client, const std::string& Url) {
  Client.SetURL(Url);
  try {
    Client.Get();
  } catch (const EHttpException&) {
  }
}

TEST(HttpTiming, StepsInTheirOrderAndAfterARelocation) {
  // Other has to exist first, since its URL goes into the Location header of Server's reply.
  ScriptedHttpServer Other;
  Other.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + Other.Url("/b") +
                                   "\r\nContent-Length: 0\r\n\r\n"));
  THttpCli Client;
  platform::TMemoryStream Body;
  Client.SetResponseStream(&Body);
  RunGet(Client, Server.Url("/a"));
  ASSERT_EQ(Client.StatusCode(), 200);
  const THttpTiming T = Client.Timing();
  EXPECT_EQ(T.Redirects, 1);
  // This check anchors the chain below: with the first step at 0 or later, no following step can
  // be -1 and still pass. Without it a record full of -1 would satisfy the comparisons.
  EXPECT_GE(T.LookupDone, 0);
  EXPECT_LE(T.LookupDone, T.Connected);
  EXPECT_LE(T.Connected, T.RequestSent);
  EXPECT_LE(T.RequestSent, T.FirstByte);
  EXPECT_LE(T.FirstByte, T.LastByte);
  EXPECT_LE(T.LastByte, T.Total);
  // Both URLs are plain http, so there is no TLS step.
  EXPECT_EQ(T.TlsDone, -1);
}

TEST(HttpTiming, ARefusedConnectionHasNoLaterStepsAndTheNextRequestStartsAfresh) {
  support::RefusingPort Refusing;
  THttpCli Client;
  platform::TMemoryStream Body;
  Client.SetResponseStream(&Body);
  RunGet(Client, "http://127.0.0.1:" + Refusing.PortText() + "/x");
  const THttpTiming Refused = Client.Timing();
  // The lookup counts as done even though the host is a literal address.
  EXPECT_GE(Refused.LookupDone, 0);
  EXPECT_EQ(Refused.Connected, -1);
  EXPECT_EQ(Refused.RequestSent, -1);
  EXPECT_EQ(Refused.FirstByte, -1);
  // Total is filled in for a failed request too.
  EXPECT_GE(Refused.Total, Refused.LookupDone);

  ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // The same client goes on, so the -1 values of the refused request must give way to new moments.
  RunGet(Client, Server.Url("/y"));
  const THttpTiming Next = Client.Timing();
  EXPECT_EQ(Next.Redirects, 0);
  EXPECT_GE(Next.Connected, 0);
  EXPECT_GE(Next.FirstByte, Next.Connected);
}

}  // namespace
