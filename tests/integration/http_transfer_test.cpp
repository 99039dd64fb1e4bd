// Whole transfers against scripted loopback servers: relocations followed end to end,
// credentials after a relocation, a relocated POST and PUT, Abort with a relocation
// pending, and responses read through the socket in tiny pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

using support::ReplyStep;
using support::ScriptedReply;
using Lines = std::vector<std::string>;

namespace {

// rfind with start position 0 can match at the very beginning only, which makes it a test for a
// prefix.
bool HasLine(const Lines& L, const std::string& Prefix) {
  return std::any_of(L.begin(), L.end(),
                     [&](const std::string& S) { return S.rfind(Prefix, 0) == 0; });
}

// A recorded client, two servers, so that a relocation can lead to another port, and a stream for
// uploads. Log gathers the client's events from SetUp on, over the whole test, so its counts add
// up across requests.
class HttpTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordHttpEvents(Client, Log); }
  int GetCode(std::string* Message = nullptr) { return support::GetCode(Client, Message); }
  // Writing leaves the position behind the data, so it is set back to where the upload is to
  // begin. With 20000 bytes and Position 100, the last 19900 are sent. A test that uploads twice
  // clears Stream first.
  void Upload(const std::string& Data, std::int64_t Position = 0) {
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(Position);
    Client.SetUploadStream(&Stream);
  }

  support::ScriptedHttpServer Server;
  support::ScriptedHttpServer Other;
  THttpCli Client;
  support::HttpEventLog Log;
  platform::TMemoryStream Stream;
};

TEST_F(HttpTransferTest, RelocationsAreFollowedWithinOneRequest) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /b/two.htm\r\n\r\nfirst body"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 301 Moved\r\nLocation: three.htm\r\n\r\n"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nfinal"));
  Client.SetURL(Server.Url("/a/one.htm"));
  Client.Get();

  const auto Requests = Server.Requests();
  // Fatal, because the lines below index the three requests.
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_EQ(Requests[0].RequestLine(), "GET /a/one.htm HTTP/1.0");
  EXPECT_EQ(Requests[1].RequestLine(), "GET /b/two.htm HTTP/1.0");
  EXPECT_EQ(Requests[2].RequestLine(), "GET /b/three.htm HTTP/1.0");
  // The text that came with the 302 answer is not delivered as body.
  EXPECT_EQ(Log.Body, "final");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Client.DocumentName(), "three.htm");
  // The expected text carries no port, although the third request did arrive at Server.
  EXPECT_EQ(Client.Location(), "http://127.0.0.1/b/three.htm");
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Log.Events.Count("LocationChange(http://127.0.0.1/b/two.htm)"), 1u);
  EXPECT_EQ(Log.Events.Count("LocationChange(http://127.0.0.1/b/three.htm)"), 1u);

  // One hop: the header's end, the location change, then a new connection.
  const auto E = Log.Events.Events();
  auto At = std::find(E.begin(), E.end(), "HeaderData(Location: /b/two.htm)");
  ASSERT_NE(At, E.end());
  // The eight events that follow the Location line. No hsIdle or RequestDone stands among them, so
  // to the user the hop is part of one running request.
  EXPECT_EQ(Lines(At + 1, At + 9), (Lines{"HeaderEnd", "LocationChange(http://127.0.0.1/b/two.htm)",
                                          "StateChange(hsResolving)", "StateChange(hsConnecting)",
                                          "StateChange(hsConnected)", "SessionConnected",
                                          "StateChange(hsAwaitingHeader)", "RequestHeaderBegin"}));
  EXPECT_EQ(Log.Events.Count("StateChange(hsIdle)"), 1u);
}

TEST_F(HttpTransferTest, RelocationLoopEndsAfterTheLimitInsteadOfRunningForever) {
  // The loop includes its upper bound and so scripts one answer more than the limit: 20
  // relocations are followed, and the 21st answer is the one refused.
  for (int I = 0; I <= THttpCli::kMaxRelocations; ++I)
    Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"));
  Client.SetURL(Server.Url("/again"));
  std::string Message;
  EXPECT_EQ(GetCode(&Message), 404);
  EXPECT_EQ(Client.ReasonPhrase(), "Too many relocations (20)");
  // The first connection plus 20 followed relocations make 21. The refused one raises no
  // LocationChange, hence 20 of those.
  EXPECT_EQ(Server.Connections(), THttpCli::kMaxRelocations + 1);
  EXPECT_EQ(Log.Events.Count("LocationChange(http://127.0.0.1/again)"),
            static_cast<std::size_t>(THttpCli::kMaxRelocations));
  EXPECT_EQ(Log.RequestDone, 1);

  // The next request starts counting afresh.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /fine\r\n\r\n"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nok"));
  // Two answers were added for this call. A count left at 20 would refuse the first of them.
  EXPECT_EQ(GetCode(), 0);
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Log.RequestDone, 2);
}

// Two hops: the first stays on Server, the second goes to Other, which has the same address but
// another port. The port alone must be enough to hold the credentials back.
TEST_F(HttpTransferTest, CredentialsStayOnTheHostAndPortTheUserNamed) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n"));
  Server.Add(
      ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + Other.Url("/other") + "\r\n\r\n"));
  Other.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nx"));
  Client.SetURL("http://u:p@127.0.0.1:" + Server.PortText() + "/start");
  Client.Get();
  const auto Here = Server.Requests();
  ASSERT_EQ(Here.size(), 2u);
  // Basic authentication sends user and password joined by a colon, here u:p, in Base64.
  EXPECT_TRUE(HasLine(Here[0].Lines(), "Authorization: Basic dTpw"));
  EXPECT_TRUE(HasLine(Here[1].Lines(), "Authorization: Basic dTpw"));
  ASSERT_EQ(Other.Requests().size(), 1u);
  EXPECT_EQ(Other.Requests()[0].RequestLine(), "GET /other HTTP/1.0");
  EXPECT_FALSE(HasLine(Other.Requests()[0].Lines(), "Authorization"));
  EXPECT_EQ(Client.StatusCode(), 200);
}

// The new port would stop the client's own u and p, as in the test above; the a:b in the Location
// is sent in their place.
TEST_F(HttpTransferTest, RelocationWithItsOwnCredentialsSendsThose) {
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 302 Found\r\nLocation: http://a:b@127.0.0.1:" + Other.PortText() + "/x\r\n\r\n"));
  Other.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
  Client.SetUsername("u");
  Client.SetPassword("p");
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_TRUE(HasLine(Other.Requests().at(0).Lines(), "Authorization: Basic YTpi"));
}

// The stream has been read to its end when the 307 arrives, so the client must go back to where
// the upload began. Starting at 100 as well as 0 shows that it returns to that position and not to
// the stream's beginning.
TEST_F(HttpTransferTest, RelocatedPutSendsTheSameBytesAgain) {
  const std::string Data = support::PatternBytes(20000);
  for (std::int64_t Start : {std::int64_t{0}, std::int64_t{100}}) {
    support::ScriptedHttpServer S;
    S.Add(ScriptedReply::Canned("HTTP/1.0 307 Temporary\r\nLocation: /b\r\n\r\n"));
    S.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\n"));
    // Stream belongs to the fixture and still holds the previous pass's data.
    Stream.Clear();
    Upload(Data, Start);
    Client.SetURL(S.Url("/a"));
    Client.Put();
    const auto R = S.Requests();
    ASSERT_EQ(R.size(), 2u);
    const std::string Expected = Data.substr(static_cast<std::size_t>(Start));
    for (const auto& Request : R) {
      EXPECT_TRUE(HasLine(Request.Lines(), "Content-Length: " + std::to_string(Expected.size())));
      EXPECT_EQ(Request.Body, Expected);
    }
    EXPECT_EQ(R[1].RequestLine(), "PUT /b HTTP/1.0");
    EXPECT_EQ(Client.StatusCode(), 201);
    // Counts the last sending alone: for Start 100 that is 19900, not twice as much.
    EXPECT_EQ(Client.BytesSent(), static_cast<std::int64_t>(Expected.size()));
  }
}

// Aborts at two moments: when the Location line has been read but the header has not ended, and
// when the relocation is being announced.
TEST_F(HttpTransferTest, AbortWithARelocationPendingMakesNoNewConnection) {
  for (const char* Where : {"HeaderData", "LocationChange"}) {
    support::ScriptedHttpServer S;
    S.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n"));
    // Ready for a second connection, so that a client which wrongly followed the relocation would
    // be served and counted.
    S.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
    support::HttpEventLog L;
    THttpCli C;
    support::RecordHttpEvents(C, L);
    if (std::string(Where) == "HeaderData") {
      // Set after RecordHttpEvents, so that this handler is the one in place.
      C.OnHeaderData = [](THttpCli* Cli) {
        // The status line counts as the first entry, so two entries mean that the Location line
        // has just come in.
        if (Cli->ResponseHeaders().Count() == 2) Cli->Abort();
      };
    } else {
      C.OnLocationChange = [](THttpCli* Cli) { Cli->Abort(); };
    }
    C.SetURL(S.Url("/"));
    try {
      C.Get();
      ADD_FAILURE() << Where << ": Get returned";
    } catch (const EHttpException& E) {
      EXPECT_EQ(E.ErrorCode(), 404);
      EXPECT_STREQ(E.what(), "Connection aborted on request");
    }
    // Runs what is still queued, so that a connection started late would show in the counts below.
    support::PumpPending();
    EXPECT_EQ(S.Connections(), 1) << Where;
    EXPECT_EQ(L.RequestDone, 1) << Where;
    EXPECT_EQ(L.Events.Events().back(), "RequestDone(rqGet,3)") << Where;
    // The one lookup is that of the first connection.
    EXPECT_EQ(L.Events.Count("StateChange(hsResolving)"), 1u) << Where;
    EXPECT_EQ(C.State(), hsIdle);
  }
}

// The reply has no Content-Length, and the server sends its second part only after the client has
// closed. The request can therefore end only if the client closes on its own once it has the error
// header and what came with it.
TEST_F(HttpTransferTest, ErrorAnswerKeepsOnlyWhatCameWithItsHeader) {
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 404 Not Found\r\n\r\nfirst"})
                 .Then(ReplyStep{ReplyStep::Kind::AwaitClose, "", 0, 0})
                 .Then(ReplyStep{ReplyStep::Kind::Send, "second", 0, 0}));
  platform::TMemoryStream Stored;
  Client.SetResponseStream(&Stored);
  Client.SetURL(Server.Url("/missing"));
  std::string Text;
  // This 404 is the server's own status. Local failures in the other tests carry the same code, so
  // the text is what tells them apart.
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Not Found");
  EXPECT_EQ(Log.Body, "first");
  EXPECT_EQ(std::string(Stored.Data(), static_cast<std::size_t>(Stored.Size())), "first");
  EXPECT_TRUE(Log.Events.Has("DocEnd"));
}

// The header name with its colon and space takes 11 characters, so with 8192 - 11 letters the line
// is 8192 bytes long and has no line end.
TEST_F(HttpTransferTest, OverlongLineEndsTheRequestWhileTheServerWaits) {
  // The server fills the client's whole line buffer with a line that never ends, and then
  // waits for the client: the request must not wait for more.
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nX-Endless: " + std::string(8192 - 11, 'e')})
                 .Then(ReplyStep{ReplyStep::Kind::AwaitClose, "", 0, 0}));
  Client.SetURL(Server.Url("/"));
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "HTTP line too long");
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,4)");
  // The server was waiting for the close, so it was the client that ended the connection.
  EXPECT_EQ(Client.ConnectionState(), wsClosed);
}

// The answer stops after its status line, without the empty line that ends a header, so the
// failure has to come from parsing that line.
TEST_F(HttpTransferTest, BrokenStatusEndsTheRequestWhileTheServerWaits) {
  Server.Add(ScriptedReply::Pieces({"HTTP/1.1 abc Broken\r\n"})
                 .Then(ReplyStep{ReplyStep::Kind::AwaitClose, "", 0, 0}));
  Client.SetURL(Server.Url("/"));
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Invalid status line: 'abc' is not a valid status code");
}

TEST_F(HttpTransferTest, UploadStreamShorterThanItsSizeFailsInsteadOfHanging) {
  // Claims more than it gives: the server would wait for the missing bytes for ever.
  class ShortStream : public platform::TMemoryStream {
   public:
    // Hands out 10000 bytes over however many reads it takes, then returns 0, which means the end
    // of the stream.
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
      if (Given >= 10000) return 0;
      const std::int64_t N = std::min<std::int64_t>(Count, 10000 - Given);
      std::fill_n(static_cast<char*>(Buffer), N, 'x');
      Given += N;
      return N;
    }
    // Asked for its end, the stream answers 20000, twice what Read will give.
    std::int64_t Seek(std::int64_t Offset, platform::TSeekOrigin Origin) override {
      if (Origin == platform::TSeekOrigin::End) return 20000 + Offset;
      if (Origin == platform::TSeekOrigin::Beginning) Pos = Offset;
      return Pos;
    }
    // Given is not reset by Seek, so rewinding does not make more bytes available.
    std::int64_t Given = 0, Pos = 0;
  } Short;
  ScriptedReply R = ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\n");
  Server.Add(R);
  Client.SetURL(Server.Url("/u"));
  Client.SetUploadStream(&Short);
  try {
    Client.Put();
    FAIL() << "Put returned";
  } catch (const EHttpException& E) {
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_STREQ(E.what(), "Upload stream ended before its stated size");
  }
  EXPECT_EQ(Log.RequestDone, 1);
}

// The stream's own exception type does not reach the caller: Put throws EHttpException with code
// 404 and the stream's text.
TEST_F(HttpTransferTest, UnreadableUploadStreamFailsThePut) {
  class FailingStream : public platform::TMemoryStream {
   public:
    std::int64_t Read(void*, std::int64_t) override {
      throw platform::EStreamError("Stream read error");
    }
  } Failing;
  // Three bytes are stored so that there is something to upload and Read gets called.
  Failing.WriteBuffer("abc", 3);
  Failing.SetPosition(0);
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\n"));
  Client.SetURL(Server.Url("/u"));
  Client.SetUploadStream(&Failing);
  try {
    Client.Put();
    FAIL() << "Put returned";
  } catch (const EHttpException& E) {
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_STREQ(E.what(), "Stream read error");
  }
  EXPECT_EQ(Log.RequestDone, 1);
}

// The socket library hands the client at most Step bytes per read.
class TinyReadsTest : public HttpTransferTest, public ::testing::WithParamInterface<int> {};

// Runs one response through reads of limited size, so that line ends, header lines and body are
// cut at places the parser did not choose.
TEST_P(TinyReadsTest, ResponseIsTheSameInTinyPieces) {
  support::ScriptedSocketLibrary Library;
  const int Step = GetParam();
  // Shortens the length asked for and then makes the real call; what does not fit stays in the
  // socket for the next read.
  Library.Recv = [&](platform::SOCKET S, char* Buffer, int Len, int Flags) {
    return Library.RealRecv(S, Buffer, std::min(Len, Step), Flags);
  };
  // Declared after Library and so destroyed before it: the replacement is withdrawn while the
  // object it refers to still exists.
  support::ScopedSocketLibrary Scope(Library);
  const std::string Body = support::PatternBytes(30000);
  // The first line ends in a bare LF, the others in CR LF, and X-Cr holds a lone CR that must not
  // end its line. The body is cut after 7 bytes.
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\nContent-Type: Text/Plain\r\nX-Cr: a\rb\r\n",
                                    "Set-Cookie: c=1\r\n\r\n", Body.substr(0, 7), Body.substr(7)}));
  platform::TMemoryStream Stored;
  Client.SetResponseStream(&Stored);
  Client.SetURL(Server.Url("/f.txt"));
  Client.Get();
  EXPECT_EQ(Client.StatusCode(), 200);
  // Sent as Text/Plain: the client reports the type in lower case.
  EXPECT_EQ(Client.ContentType(), "text/plain");
  // Entry 0 is the status line and entry 1 the Content-Type, so this is the third line received.
  EXPECT_EQ(Client.ResponseHeaders()[2], "X-Cr: a\rb");
  EXPECT_TRUE(Log.Events.Has("Cookie(c=1)"));
  EXPECT_EQ(Log.Body, Body);
  EXPECT_EQ(std::string(Stored.Data(), static_cast<std::size_t>(Stored.Size())), Body);
  EXPECT_EQ(Log.RequestDone, 1);
}

// With 1, CR and LF arrive in separate reads; with 100, one read can span several header lines.
INSTANTIATE_TEST_SUITE_P(Steps, TinyReadsTest, ::testing::Values(1, 2, 7, 100));

}  // namespace
