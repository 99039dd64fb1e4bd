// Transfers against scripted servers that a real tool meets: servers that keep the
// connection open after the body, chunked bodies, floods, early answers to an upload, odd
// relocations - each must end, and end with the right verdict. Answers that are broken or
// never end are the table of hostile_server_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"

using support::ReplyStep;
using support::ScriptedReply;
using Lines = std::vector<std::string>;

namespace {

bool HasLine(const Lines& L, const std::string& Line) {
  return std::find(L.begin(), L.end(), Line) != L.end();
}

ReplyStep Step(ReplyStep::Kind What, std::uint64_t Count = 0) {
  ReplyStep S;
  S.What = What;
  S.Count = Count;
  return S;
}

// The reply's pieces, then the connection stays open until the client closes it.
ScriptedReply KeptOpen(std::vector<std::string> Pieces) {
  ScriptedReply R = ScriptedReply::Pieces(std::move(Pieces));
  R.CloseAfter = false;
  R.Then(Step(ReplyStep::Kind::AwaitClose));
  return R;
}

class HttpHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    Client.SetResponseStream(&Stored);
  }
  std::string StoredText() {
    return std::string(Stored.Data(), static_cast<std::size_t>(Stored.Size()));
  }
  // A PUT of MiB mebibytes to a server that answers 401 at once, reads nothing and keeps
  // the connection open.
  void UploadToAnEarlyRefusal(platform::TMemoryStream& Upload, int MiB) {
    ScriptedReply Early = KeptOpen({"HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
    Early.ReadRequest = false;
    Server.Add(Early);
    const std::string Chunk(1024 * 1024, 'u');
    for (int I = 0; I < MiB; ++I)
      Upload.WriteBuffer(Chunk.data(), static_cast<std::int64_t>(Chunk.size()));
    Upload.SetPosition(0);
    Client.SetUploadStream(&Upload);
    Client.SetURL(Server.Url("/up"));
  }
  int PutCode() {
    try {
      Client.Put();
    } catch (const EHttpException& E) {
      return E.ErrorCode();
    }
    return 0;
  }
  std::string LastDone() const {
    std::string Done;
    for (const auto& E : Log.Events.Events())
      if (E.rfind("RequestDone", 0) == 0) Done = E;
    return Done;
  }

  support::ScriptedHttpServer Server;
  support::ScriptedHttpServer Other;
  THttpCli Client;
  support::HttpEventLog Log;
  platform::TMemoryStream Stored;
};

TEST_F(HttpHostileTest, ResponsesThatEndWithoutTheServerClosing) {
  const struct {
    const char* Name;
    std::vector<std::string> Pieces;
    std::string Body;
  } Cases[] = {
      {"length reached, extra bytes",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhel", "loEXTRA"},
       "hello"},
      {"chunked, in pieces",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", "ki\r\n5\r\npedia\r\n",
        "E\r\n in\r\n\r\nchunks.\r\n0\r\n", "\r\n"},
       "Wikipedia in\r\n\r\nchunks."},
      {"interim answer, then the answer",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "ok"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server.Add(KeptOpen(C.Pieces));
    Stored.Clear();
    Log.Body.clear();
    Client.SetURL(Server.Url("/doc"));
    EXPECT_EQ(support::GetCode(Client), 0);
    EXPECT_EQ(Client.StatusCode(), 200);
    EXPECT_EQ(Log.Body, C.Body);
    EXPECT_EQ(StoredText(), C.Body);
    EXPECT_EQ(LastDone(), "RequestDone(rqGet,0)");
  }
}

TEST_F(HttpHostileTest, AFloodCannotHoldOffAbort) {
  ScriptedReply Flood = ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n");
  Flood.Then(Step(ReplyStep::Kind::SendPattern, std::uint64_t{1} << 34));
  Server.Add(Flood);
  std::int64_t AtPost = -1, AtAbort = -1;
  const platform::HWND AbortWindow = platform::AllocateHWnd(
      [&](platform::HWND H, platform::UINT M, platform::WPARAM W, platform::LPARAM L) {
        if (M != platform::WM_USER) return platform::DefWindowProc(H, M, W, L);
        AtAbort = Client.BytesReceived();
        Client.Abort();
        return platform::LRESULT{0};
      });
  Client.SetResponseStream(nullptr);
  Client.OnDocData = [&](THttpCli* C, const void*, std::int32_t) {
    if (AtPost < 0 && C->BytesReceived() > 100000) {
      AtPost = C->BytesReceived();
      platform::PostMessage(AbortWindow, platform::WM_USER, 0, 0);
    }
  };
  Client.SetURL(Server.Url("/flood"));
  std::string Message;
  EXPECT_EQ(support::GetCode(Client, &Message), 404);
  platform::DeallocateHWnd(AbortWindow);
  EXPECT_EQ(Message, "Connection aborted on request");
  ASSERT_GE(AtAbort, 0);
  EXPECT_LE(AtAbort - AtPost, 256 * 1024) << "the abort waited behind the flood";
}

TEST_F(HttpHostileTest, UploadStopsWhenTheAnswerComesFirst) {
  platform::TMemoryStream Upload;
  UploadToAnEarlyRefusal(Upload, 32);
  EXPECT_EQ(PutCode(), 401);
  // Nothing of the upload goes on after the request has ended.
  const auto EventsAtEnd = Log.Events.Events().size();
  const std::int64_t PositionAtEnd = Upload.Position();
  support::PumpPending();
  support::PumpPending();
  EXPECT_EQ(Log.Events.Events().size(), EventsAtEnd);
  EXPECT_EQ(Upload.Position(), PositionAtEnd);
  EXPECT_LT(PositionAtEnd, Upload.Size());
  EXPECT_FALSE(Log.Events.Has("SendEnd"));
  EXPECT_EQ(Client.StatusCode(), 401);
  EXPECT_EQ(LastDone(), "RequestDone(rqPut,0)");
}

// With a delay before a long body, an answer that comes meanwhile ends the request before
// any of the body is read or sent.
TEST_F(HttpHostileTest, AnAnswerDuringTheBodyDelayEndsTheRequestBeforeAnyBody) {
  platform::TMemoryStream Upload;
  UploadToAnEarlyRefusal(Upload, 1);
  Client.SetUploadBurst(16);
  Client.SetHeaderAlone(true);
  Client.SetBodyDelay(THttpCli::kMaxBodyDelay);
  EXPECT_EQ(PutCode(), 401);
  EXPECT_EQ(Client.StatusCode(), 401);
  EXPECT_EQ(Client.BytesSent(), 0);
  EXPECT_EQ(Upload.Position(), 0);
  EXPECT_TRUE(Log.Events.Has("SendBegin"));
  EXPECT_FALSE(Log.Events.Has("SendEnd"));
  EXPECT_EQ(LastDone(), "RequestDone(rqPut,0)");
}

TEST_F(HttpHostileTest, ResetAfterAPutHeaderIsAFailure) {
  ScriptedReply Cut = ScriptedReply::Pieces({});
  Server.Add(Cut);
  platform::TMemoryStream Upload;
  Upload.WriteBuffer("abc", 3);
  Upload.SetPosition(0);
  Client.SetUploadStream(&Upload);
  Client.SetURL(Server.Url("/up"));
  EXPECT_EQ(PutCode(), 404);
  EXPECT_NE(LastDone(), "RequestDone(rqPut,0)");
}

TEST_F(HttpHostileTest, WhatReachesTheWire) {
  Server.Add(ScriptedReply::Canned(
      std::string("HTTP/1.0 302 Found\r\nLocation: /next p\x01\xff#frag\r\n\r\n")));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\ndone"));
  Client.SetURL(Server.Url("/first doc\x7f?q=a b#part"));
  Client.Get();
  const auto R = Server.Requests();
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].RequestLine(), "GET /first%20doc%7F?q=a%20b HTTP/1.0");
  EXPECT_EQ(R[1].RequestLine(), "GET /next%20p%01%FF HTTP/1.0");
  // Not port 80: the port is part of Host, so a server's own links come back here.
  for (const auto& One : R)
    EXPECT_TRUE(HasLine(One.Lines(), "Host: 127.0.0.1:" + Server.PortText()));
  EXPECT_EQ(Log.Body, "done");
}

TEST_F(HttpHostileTest, RelocationsToOtherSchemesAreRefused) {
  for (const std::string Target :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "Mailto:a@b", "gopher://127.0.0.1/x"}) {
    SCOPED_TRACE(Target);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 301 Moved\r\nLocation: " + Target + "\r\n\r\n"));
    Client.SetURL(Server.Url("/old"));
    const int Before = Server.Connections();
    std::string Message;
    EXPECT_EQ(support::GetCode(Client, &Message), 404);
    EXPECT_EQ(Message,
              "Relocation to '" + Target + "' refused: only http and https URLs are followed");
    EXPECT_EQ(LastDone(), "RequestDone(rqGet,12)");
    EXPECT_EQ(Server.Connections(), Before + 1) << "nothing was requested from the target";
  }
  // The scheme is compared without regard to case: HTTP:// is followed.
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 301 Moved\r\nLocation: HTTP://127.0.0.1:" + Server.PortText() + "/new\r\n\r\n"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nnew"));
  Client.SetURL(Server.Url("/old"));
  EXPECT_EQ(support::GetCode(Client), 0);
  EXPECT_EQ(Server.Requests().back().RequestLine(), "GET /new HTTP/1.0");
}

TEST_F(HttpHostileTest, RelocationCredentialsStayWithTheirHost) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: http://bob:secret@127.0.0.1:" +
                                   Other.PortText() + "/x\r\n\r\n"));
  Other.Add(
      ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + Server.Url("/back") + "\r\n\r\n"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nback"));
  Client.SetUsername("alice");
  Client.SetPassword("pw");
  Client.SetURL(Server.Url("/start"));
  EXPECT_EQ(support::GetCode(Client), 0);
  const auto Here = Server.Requests();
  ASSERT_EQ(Here.size(), 2u);
  EXPECT_TRUE(HasLine(Here[0].Lines(), "Authorization: Basic YWxpY2U6cHc="));
  EXPECT_TRUE(HasLine(Other.Requests().at(0).Lines(), "Authorization: Basic Ym9iOnNlY3JldA=="));
  EXPECT_TRUE(HasLine(Here[1].Lines(), "Authorization: Basic YWxpY2U6cHc="))
      << "back on the user's host, the user's own credentials";
  EXPECT_EQ(Client.Username(), "alice");
  EXPECT_EQ(Client.Password(), "pw");
}

TEST_F(HttpHostileTest, StateChangeComesBeforeRequestDoneAndAbortInStartingKeepsTheKind) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nx"));
  bool DoneBeforeIdleHandlerEnded = false;
  bool InIdleHandler = false;
  Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) {
    ++Log.RequestDone;
    if (InIdleHandler) DoneBeforeIdleHandlerEnded = true;
  };
  Client.OnStateChange = [&](THttpCli* C) {
    if (C->State() != hsIdle) return;
    InIdleHandler = true;
    support::PumpPending();
    InIdleHandler = false;
  };
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_FALSE(DoneBeforeIdleHandlerEnded);
  EXPECT_EQ(Log.RequestDone, 1);

  // Aborted from the state change to hsStarting: the request that ran was a PUT.
  std::string Done;
  Client.OnRequestDone = [&](THttpCli*, THttpRequest Kind, std::uint16_t Error) {
    Done = support::HttpRequestName(Kind) + "," + std::to_string(Error);
  };
  Client.OnStateChange = [&](THttpCli* C) {
    if (C->State() == hsStarting) C->Abort();
  };
  platform::TMemoryStream Upload;
  Client.SetUploadStream(&Upload);
  EXPECT_THROW(Client.Put(), EHttpException);
  EXPECT_EQ(Done, "rqPut,3");
}

TEST_F(HttpHostileTest, TheWaitRecordsAQuitMessage) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nx"));
  Client.OnHeaderBegin = [](THttpCli*) { platform::PostQuitMessage(0); };
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_TRUE(Client.QuitReceived());
}

TEST_F(HttpHostileTest, SocksSettingsReadBackTrimmed) {
  Client.SetSocksServer("  socks.example \t");
  Client.SetSocksPort(" 1080 ");
  EXPECT_EQ(Client.SocksServer(), "socks.example");
  EXPECT_EQ(Client.SocksPort(), "1080");
}

}  // namespace
