// The client's rate limit against a loopback server that sends everything at once: the body
// is paced by pauses of the reading (and of the upload), and nothing of it is lost, reordered
// or delivered twice; the idle timeout ignores the pauses; Abort and destruction during one
// behave as at any other moment. How well the rate holds is measured in bench/, not here.

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/Timer.h"
#include "support/HttpEvents.h"
#include "support/PeerTempDir.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::PatternBytes;
using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;
using Events = std::vector<std::string>;

// One 8 KiB read is 16 ms of it, far longer than the client takes to come back for more: the
// second read of a body always waits (how often after that depends on the timers' lateness).
constexpr std::uint64_t kFast = 512 * 1024;

std::string Chunked(const std::string& Body, std::size_t Piece) {
  std::string Wire;
  char Size[32];
  for (std::size_t At = 0; At < Body.size(); At += Piece) {
    const std::string Part = Body.substr(At, Piece);
    std::snprintf(Size, sizeof Size, "%zx\r\n", Part.size());
    Wire += Size + Part + "\r\n";
  }
  return Wire + "0\r\n\r\n";
}

TEST(HttpRateLimit, BodiesArriveWholeAndInOrderWhateverTheirFraming) {
  const std::string Body = PatternBytes(40 * 1024 + 77);
  const struct {
    const char* Name;
    std::string Reply;
  } Framings[] = {
      {"counted",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(Body, 5000)},
      // The server's close comes while the client is paused: it ends the body only after the
      // bytes before it.
      {"until the close", "HTTP/1.0 200 OK\r\n\r\n" + Body},
  };
  // The stream sees the body in steps of one block, also with runs streamed whole (the
  // transfer actions' way), which pacing turns off.
  class TStepsStream : public platform::TMemoryStream {
   public:
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
      Largest = std::max(Largest, Count);
      return TMemoryStream::Write(Buffer, Count);
    }
    std::int64_t Largest = 0;
  };
  const struct {
    std::int32_t Ahead;
    bool Runs;
  } Reads[] = {{0, false}, {64 * 1024, false}, {256 * 1024, true}};
  for (const auto& F : Framings) {
    for (const auto [Ahead, Runs] : Reads) {
      SCOPED_TRACE(std::string(F.Name) + ", read-ahead " + std::to_string(Ahead) +
                   (Runs ? ", runs" : ""));
      ScriptedHttpServer Server;
      Server.Add(ScriptedReply::Canned(F.Reply));
      THttpCli Client;
      support::HttpEventLog Log;
      support::RecordHttpEvents(Client, Log);
      TStepsStream Stored;
      Client.SetResponseStream(&Stored);
      Client.SetReceiveAhead(Ahead);
      Client.SetStreamRuns(Runs);
      Client.SetRateLimit(kFast);
      Client.SetURL(Server.Url("/doc"));
      EXPECT_EQ(support::GetCode(Client), 0);
      EXPECT_EQ(support::BytesDifference(Log.Body, Body), "");
      EXPECT_EQ(support::BytesDifference(
                    std::string(Stored.Data(), static_cast<std::size_t>(Stored.Size())), Body),
                "");
      EXPECT_GE(Client.RatePauses(), 1u);
      EXPECT_LE(Stored.Largest, 8192);
      EXPECT_EQ(Log.Events.Count("DocEnd"), 1u);
      EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,0)");
    }
  }
}

TEST(HttpRateLimit, AnHttpsBodyEndedByCloseNotifyArrivesWhole) {
  // The session's end comes while the reading is paused, with the decrypted rest held in the
  // session; the server then waits for the client to close.
  const std::string Body = PatternBytes(40 * 1024 + 5);
  PeerTempDir Dir{"brindle-rate-tls"};
  support::TestPki Pki{Dir.Path().string()};
  support::TlsTestServer Server({Pki.Issue("server")}, [&Body](support::TlsConnection& C) {
    C.ReadUntil("\r\n\r\n");
    C.Write("HTTP/1.0 200 OK\r\n\r\n" + Body);
    C.Shutdown();
    C.AwaitClose();
  });
  THttpCli Client;
  support::HttpEventLog Log;
  support::RecordHttpEvents(Client, Log);
  Client.SetTlsCaFile(Pki.CaFile());
  Client.SetRateLimit(kFast);
  Client.SetURL("https://127.0.0.1:" + Server.PortText() + "/doc");
  EXPECT_EQ(support::GetCode(Client), 0);
  EXPECT_EQ(support::BytesDifference(Log.Body, Body), "");
  EXPECT_GE(Client.RatePauses(), 1u);
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,0)");
}

TEST(HttpRateLimit, UploadsArriveWholeWithTheirEventsInStep) {
  const std::string Data = PatternBytes(40 * 1000 + 3);
  for (const bool Actions : {false, true}) {
    SCOPED_TRACE(Actions ? "the transfer actions' settings" : "the engine's defaults");
    ScriptedHttpServer Server;
    ScriptedReply Reply =
        ScriptedReply::Canned("HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n");
    Reply.CheckPatternBody = true;
    Server.Add(Reply);
    THttpCli Client;
    support::HttpEventLog Log;
    support::RecordHttpEvents(Client, Log);
    std::int64_t Reported = 0;
    Client.OnSendData = [&](THttpCli*, const void*, std::int32_t Len) { Reported += Len; };
    platform::TMemoryStream Upload;
    Upload.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Upload.SetPosition(0);
    Client.SetUploadStream(&Upload);
    if (Actions) {
      Client.SetUploadBurst(16);
      Client.SetGatherSends(true);
      Client.SetHeaderAlone(true);
      Client.SetBodyDelay(1);
    }
    Client.SetRateLimit(kFast);
    Client.SetURL(Server.Url("/up"));
    Client.Put();
    const auto Requests = Server.Requests();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests[0].BodyLength, Data.size());
    EXPECT_TRUE(Requests[0].BodyMatches);
    EXPECT_EQ(Reported, static_cast<std::int64_t>(Data.size()));
    EXPECT_EQ(Log.Events.Count("SendBegin"), 1u);
    EXPECT_EQ(Log.Events.Count("SendEnd"), 1u);
    EXPECT_GE(Client.RatePauses(), 1u);
    EXPECT_EQ(Client.StatusCode(), 201);
  }
}

TEST(HttpRateLimit, ThePausesDoNotTripTheIdleTimeout) {
  // 24 KiB at 16 KiB/s: two pauses of half a second each, where the idle limit is 0.1 s.
  const std::string Body = PatternBytes(24 * 1024);
  ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
  THttpCli Client;
  support::HttpEventLog Log;
  support::RecordHttpEvents(Client, Log);
  Client.SetRateLimit(16 * 1024);
  Client.SetIdleTimeoutMs(100);
  Client.SetURL(Server.Url("/slowly"));
  std::string Text;
  EXPECT_EQ(support::GetCode(Client, &Text), 0) << Text;
  EXPECT_EQ(support::BytesDifference(Log.Body, Body), "");
  EXPECT_GE(Client.RatePauses(), 1u);
}

// Runs a download of a large body that is aborted once the first block has arrived: while the
// reading is paused (Paused), or from a timer once it came (no limit).
Events AbortAfterTheFirstBlock(bool Paused, std::string& Body, std::uint16_t& Error) {
  ScriptedHttpServer Server;
  ScriptedReply Reply =
      ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n"});
  // The body stops after 16 KiB until the end of the test: without a limit too, the abort
  // comes before the body is complete.
  Reply.Then(ReplyStep{ReplyStep::Kind::SendPattern, {}, 16384, 0});
  Reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(Reply);
  THttpCli Client;
  support::HttpEventLog Log;
  support::RecordHttpEvents(Client, Log);
  Client.OnRequestDone = [&](THttpCli*, THttpRequest Kind, std::uint16_t E) {
    Log.Events.Record("RequestDone(", support::HttpRequestName(Kind), ",", E, ")");
    ++Log.RequestDone;
    Error = E;
  };
  // 1 KiB/s: the pause after the first block would last for seconds.
  if (Paused) Client.SetRateLimit(1024);
  bool Aborted = false;
  platform::TTimer Check([&] {
    const bool Ready = Log.Events.Has("DocBegin") && (!Paused || Client.RatePaused());
    if (!Ready || Aborted) return;
    Aborted = true;
    Log.Events.Add("Abort");
    Client.Abort();
  });
  Check.Start(1);
  Client.SetURL(Server.Url("/big"));
  // The timer runs inside the blocking Get.
  EXPECT_EQ(support::GetCode(Client), 404);
  Check.Stop();
  Server.OpenGate();
  EXPECT_EQ(Log.RequestDone, 1);
  Body = Log.Body;
  EXPECT_EQ(Client.StatusCode(), 404);
  EXPECT_EQ(Client.ReasonPhrase(), "Connection aborted on request");
  // What followed the abort.
  const Events All = Log.Events.Take();
  Events After;
  bool Seen = false;
  for (const std::string& E : All) {
    if (Seen) After.push_back(E);
    Seen = Seen || E == "Abort";
  }
  return After;
}

TEST(HttpRateLimit, AbortDuringAPauseEndsAtOnceWithTheUsualEvents) {
  std::string Body;
  std::uint16_t Error = 0;
  const Events Paused = AbortAfterTheFirstBlock(true, Body, Error);
  EXPECT_EQ(Error, 3);
  EXPECT_EQ(support::BytesDifference(Body, PatternBytes(Body.size())), "");
  EXPECT_LE(Body.size(), 16384u);
  std::string Unpaced;
  const Events Reference = AbortAfterTheFirstBlock(false, Unpaced, Error);
  EXPECT_EQ(Paused, Reference);
  EXPECT_EQ(Paused.back(), "RequestDone(rqGet,3)");
}

TEST(HttpRateLimit, AHandlerMayDestroyTheClientDuringAPacedTransfer) {
  // Each handler runs from the message loop as the pause ends (the pace timer's tick resumes
  // the upload, whose next chunk raises OnSendData; the reading resumes and the next block
  // raises OnDocData) and destroys the client there.
  for (const bool Upload : {false, true}) {
    SCOPED_TRACE(Upload ? "upload" : "download");
    ScriptedHttpServer Server;
    ScriptedReply Reply =
        Upload ? ScriptedReply::Canned("HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n")
               : ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 400000\r\n\r\n"});
    if (!Upload) Reply.Then(ReplyStep{ReplyStep::Kind::SendPattern, {}, 400000, 0});
    Reply.KeepBody = false;
    Server.Add(Reply);
    auto Client = std::make_unique<THttpCli>();
    THttpCli* Raw = Client.get();
    platform::TMemoryStream Data;
    const std::string Bytes = PatternBytes(400000);
    Data.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Data.SetPosition(0);
    const auto DestroyOncePaused = [&](THttpCli* C) {
      if (Client && C->RatePauses() > 0) Client.reset();
    };
    Raw->OnDocData = [&](THttpCli* C, const void*, std::int32_t) { DestroyOncePaused(C); };
    Raw->OnSendData = [&](THttpCli* C, const void*, std::int32_t) { DestroyOncePaused(C); };
    Raw->SetUploadStream(&Data);
    Raw->SetRateLimit(kFast);
    Raw->SetURL(Server.Url("/x"));
    // Each returns quietly once the client is gone.
    if (Upload)
      Raw->Put();
    else
      Raw->Get();
    EXPECT_EQ(Client, nullptr);
    support::PumpPending();
  }
}

}  // namespace
