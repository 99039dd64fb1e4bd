// Several upload chunks per turn: the turn's bytes are read from the stream in one read, each
// chunk is still counted and reported on its own; the chunks of one turn are offered to the
// library in one call; OnSendEnd still comes on the turn after the last chunk went out; a
// handler that aborts inside a turn ends it there.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/BufferedStream.h"
#include "platform/MemoryStream.h"
#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"
#include "platform/Timer.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

using support::ScriptedReply;
using Events = std::vector<std::string>;

namespace {

const std::string kCreated = "HTTP/1.0 201 Created\r\n\r\n";
constexpr std::int64_t kChunk = 8193;

std::int64_t NumberIn(const std::string& Event) {
  return std::stoll(Event.substr(Event.find('(') + 1));
}

// Runs the thread's queue until a timer of Ms milliseconds, started now, has come due.
void PumpForAtLeast(std::uint32_t Ms) {
  bool Due = false;
  const platform::HWND Window = platform::AllocateHWnd(
      [&](platform::HWND H, platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) {
        if (Msg != platform::WM_TIMER) return platform::DefWindowProc(H, Msg, W, L);
        platform::KillTimer(H, 1);
        Due = true;
        return platform::LRESULT{0};
      });
  if (platform::SetTimer(Window, 1, Ms)) {
    EXPECT_TRUE(support::PumpUntil([&] { return Due; }));
  } else {
    ADD_FAILURE() << "no timer";
  }
  platform::DeallocateHWnd(Window);
}

class HttpUploadBurstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    // The transfer actions' way of sending a body; each part is off at the defaults.
    Client.SetHeaderAlone(true);
    Client.SetGatherSends(true);
    Client.SetAccept("");
    Client.SetAgent("");
    Client.SetContentTypePost("");
    // Every gathering call the client's socket makes, in the same log as the client's events.
    Library.GatherSend = [this](platform::SOCKET S, const platform::WSABUF* B, int Count,
                                int Flags) {
      std::int64_t Offered = 0;
      for (int I = 0; I < Count; ++I) Offered += B[I].len;
      Log.Events.Record("Offer(", Offered, ")");
      return Library.RealWSASend(S, B, Count, Flags);
    };
  }
  void Upload(const std::string& Data) {
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    Client.SetUploadStream(&Stream);
  }

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scope{Library};
  support::ScriptedHttpServer Server;
  THttpCli Client;
  support::HttpEventLog Log;
  platform::TMemoryStream Stream;
};

TEST_F(HttpUploadBurstTest, OneChunkPerTurnUnlessSetAndWithinItsBounds) {
  EXPECT_EQ(Client.UploadBurst(), 1);
  Client.SetUploadBurst(0);
  EXPECT_EQ(Client.UploadBurst(), 1);
  Client.SetUploadBurst(1000);
  EXPECT_EQ(Client.UploadBurst(), THttpCli::kMaxUploadBurst);
  Client.SetUploadBurst(16);
  EXPECT_EQ(Client.UploadBurst(), 16);

  EXPECT_EQ(Client.BodyDelay(), 0u);
  Client.SetBodyDelay(100000);
  EXPECT_EQ(Client.BodyDelay(), THttpCli::kMaxBodyDelay);
}

// Between two offers that follow chunks, the chunks of one turn: as many as the burst allows
// (fewer only at the end), offered together, whether copied into the queue or sent in place. A body
// that fits in one turn goes with the request header; a longer one starts after the header has been
// offered alone. An offer with no chunk before it is the rest of a call the library took in part
// (or, for an empty body, the header alone).
TEST_F(HttpUploadBurstTest, ChunksOfATurnAreOfferedTogether) {
  const std::vector<std::size_t> Sizes = {0,      1,      8193,       4 * 8193, 4 * 8193 + 1,
                                          100000, 131088, 131088 + 1, 300000};
  for (const bool InPlace : {false, true}) {
    Client.SetSendInPlace(InPlace);
    for (std::int32_t Burst : {1, 4, 16}) {
      for (std::size_t Size : Sizes) {
        SCOPED_TRACE("burst " + std::to_string(Burst) + ", " + std::to_string(Size) + " bytes" +
                     (InPlace ? ", in place" : ""));
        const std::string Data = support::PatternBytes(Size);
        Upload(Data);
        Client.SetUploadBurst(Burst);
        Client.SetURL(Server.Url("/u"));
        Server.Add(ScriptedReply::Canned(kCreated));
        Log.Events.Clear();
        Client.Put();
        ASSERT_EQ(Server.Requests().back().Body, Data);
        EXPECT_EQ(Client.BytesSent(), static_cast<std::int64_t>(Size));

        const Events E = Log.Events.Events();
        std::size_t At = 0;
        while (At < E.size() && E[At] != "SendBegin") ++At;
        ASSERT_LT(At, E.size());
        // Nothing is offered before the body begins.
        EXPECT_EQ(std::count_if(E.begin(), E.begin() + static_cast<std::ptrdiff_t>(At),
                                [](const std::string& Ev) { return Ev.rfind("Offer(", 0) == 0; }),
                  0);
        std::int64_t Header = static_cast<std::int64_t>(Server.Requests().back().Header.size());
        if (static_cast<std::int64_t>(Size) > Burst * kChunk) {
          // The header alone, before the first chunk is read.
          ASSERT_LT(At + 1, E.size());
          EXPECT_EQ(E[At + 1], "Offer(" + std::to_string(Header) + ")");
          Header = 0;
        }
        std::vector<std::int64_t> Turn;
        std::int64_t Chunks = 0;
        bool Ended = false;
        for (++At; At < E.size() && !Ended; ++At) {
          const std::string& Ev = E[At];
          if (Ev.rfind("SendData(", 0) == 0) {
            Turn.push_back(NumberIn(Ev));
            ++Chunks;
          } else if (Ev.rfind("Offer(", 0) == 0 && !Turn.empty()) {
            std::int64_t Sum = 0;
            for (std::int64_t N : Turn) Sum += N;
            EXPECT_EQ(NumberIn(Ev), Sum + Header) << "the turn's chunks in one offer";
            Header = 0;
            const bool Last = Chunks * kChunk >= static_cast<std::int64_t>(Size);
            if (!Last) {
              EXPECT_EQ(static_cast<std::int32_t>(Turn.size()), Burst);
            }
            EXPECT_LE(static_cast<std::int32_t>(Turn.size()), Burst);
            for (std::size_t I = 0; I + 1 < Turn.size(); ++I) EXPECT_EQ(Turn[I], kChunk);
            Turn.clear();
          } else if (Ev == "SendEnd") {
            Ended = true;
            EXPECT_TRUE(Turn.empty()) << "every chunk went out before the end";
          }
        }
        EXPECT_TRUE(Ended);
        EXPECT_EQ(Chunks, (static_cast<std::int64_t>(Size) + kChunk - 1) / kChunk);
        EXPECT_EQ(Log.RequestDone, 1);
        Log.RequestDone = 0;
      }
    }
  }
}

// With TcpNoDelay segments leave as they are handed over: a long body's last small segment is
// not held back until the server acknowledges the header that went alone before it. At the
// defaults the socket's options are left alone.
TEST_F(HttpUploadBurstTest, TheConnectionSendsWithoutDelayWhenSet) {
  Library.SetSockOpt = [this](platform::SOCKET S, int Level, int Name, const char* Value,
                              int Length) {
    if (Level == IPPROTO_TCP && Name == TCP_NODELAY) {
      std::int32_t On = 0;
      std::memcpy(&On, Value, sizeof On);
      Log.Events.Record("NoDelay(", On != 0, ")");
    }
    return Library.RealSetSockOpt(S, Level, Name, Value, Length);
  };
  const std::string Data = support::PatternBytes(300000);
  Upload(Data);
  Client.SetUploadBurst(16);
  Client.SetURL(Server.Url("/u"));
  EXPECT_FALSE(Client.TcpNoDelay());
  Server.Add(ScriptedReply::Canned(kCreated));
  Client.Put();
  ASSERT_EQ(Server.Requests().back().Body, Data);
  EXPECT_FALSE(Log.Events.Has("NoDelay(1)"));
  EXPECT_FALSE(Log.Events.Has("NoDelay(0)"));

  Client.SetTcpNoDelay(true);
  Upload(Data);
  Server.Add(ScriptedReply::Canned(kCreated));
  Log.Events.Clear();
  Client.Put();
  ASSERT_EQ(Server.Requests().back().Body, Data);
  const Events E = Log.Events.Events();
  const auto NoDelay = std::find(E.begin(), E.end(), "NoDelay(1)");
  const auto FirstOffer = std::find_if(
      E.begin(), E.end(), [](const std::string& Ev) { return Ev.rfind("Offer(", 0) == 0; });
  ASSERT_NE(NoDelay, E.end());
  EXPECT_LT(NoDelay, FirstOffer);
}

// With BodyDelay, a body longer than one turn leaves no sooner than the delay after its
// header; one that fits in a turn still leaves with the header at once. The body arrives
// whole either way.
TEST_F(HttpUploadBurstTest, ALongBodyWaitsItsDelayAfterTheHeader) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint32_t kDelayMs = 30;
  struct TOffer {
    Clock::time_point At;
    std::int64_t Bytes = 0;
  };
  std::vector<TOffer> Offers;
  Library.GatherSend = [this, &Offers](platform::SOCKET S, const platform::WSABUF* B, int Count,
                                       int Flags) {
    std::int64_t Offered = 0;
    for (int I = 0; I < Count; ++I) Offered += B[I].len;
    Offers.push_back({Clock::now(), Offered});
    return Library.RealWSASend(S, B, Count, Flags);
  };
  Client.SetUploadBurst(16);
  Client.SetBodyDelay(kDelayMs);
  for (const std::int64_t Size : {16 * kChunk, 16 * kChunk + 1, std::int64_t{300000}}) {
    SCOPED_TRACE(std::to_string(Size) + " bytes");
    const std::string Data = support::PatternBytes(static_cast<std::uint64_t>(Size));
    Upload(Data);
    Client.SetURL(Server.Url("/u"));
    Server.Add(ScriptedReply::Canned(kCreated));
    Offers.clear();
    Client.Put();
    ASSERT_EQ(Server.Requests().back().Body, Data);
    ASSERT_FALSE(Offers.empty());
    const auto Header = static_cast<std::int64_t>(Server.Requests().back().Header.size());
    if (Size > 16 * kChunk) {
      EXPECT_EQ(Offers[0].Bytes, Header);
      ASSERT_GE(Offers.size(), 2u);
      EXPECT_GE(Offers[1].At - Offers[0].At, std::chrono::milliseconds(kDelayMs));
    } else {
      EXPECT_EQ(Offers[0].Bytes, Header + Size);
    }
  }
}

// An Abort while the body waits out its delay: no chunk is read or reported, the request
// ends as aborted, the delay's end does nothing afterwards, and the next upload goes whole.
TEST_F(HttpUploadBurstTest, AbortDuringTheDelayEndsTheRequestBeforeAnyBody) {
  constexpr std::uint32_t kDelayMs = 20;
  const std::string Data = support::PatternBytes(300000);
  Upload(Data);
  Client.SetUploadBurst(16);
  Client.SetBodyDelay(kDelayMs);
  Client.SetURL(Server.Url("/u"));
  Server.Add(ScriptedReply::Canned(kCreated));
  bool HeaderOffered = false;
  bool Aborted = false;
  Library.GatherSend = [&](platform::SOCKET S, const platform::WSABUF* B, int Count, int Flags) {
    HeaderOffered = true;
    return Library.RealWSASend(S, B, Count, Flags);
  };
  {
    // The header's OnDataSent comes through the queue; the first wait after it is the delay.
    const platform::TScopedWaitHook Hook([&] {
      if (HeaderOffered && !Aborted) {
        Aborted = true;
        Client.Abort();
        return;
      }
      platform::WaitMessage();
    });
    try {
      Client.Put();
      FAIL() << "Put returned";
    } catch (const EHttpException&) {
    }
  }
  EXPECT_TRUE(Aborted);
  EXPECT_EQ(Client.ReasonPhrase(), "Connection aborted on request");
  EXPECT_EQ(Client.BytesSent(), 0);
  EXPECT_EQ(Stream.Position(), 0);
  const Events E = Log.Events.Events();
  EXPECT_EQ(std::count_if(E.begin(), E.end(),
                          [](const std::string& Ev) { return Ev.rfind("SendData(", 0) == 0; }),
            0);
  EXPECT_EQ(Log.RequestDone, 1);

  // Well past the delay: nothing more of that request.
  const std::size_t EventsAtEnd = Log.Events.Events().size();
  PumpForAtLeast(10 * kDelayMs);
  EXPECT_EQ(Log.Events.Events().size(), EventsAtEnd);
  EXPECT_EQ(Stream.Position(), 0);

  Library.GatherSend = nullptr;
  Upload(Data);
  Server.Add(ScriptedReply::Canned(kCreated));
  Client.Put();
  EXPECT_EQ(Server.Requests().back().Body, Data);
  EXPECT_EQ(Log.RequestDone, 2);
}

// The client destroyed while its body waits out the delay: nothing is raised afterwards, and
// the timer it left dies with its window.
TEST(HttpUploadBurstLife, DestroyingTheClientWhileItsBodyWaitsRaisesNothing) {
  constexpr std::uint32_t kDelayMs = 100;
  support::ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Canned(kCreated));
  support::HttpEventLog Log;
  platform::TMemoryStream Stream;
  const std::string Data = support::PatternBytes(300000);
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  Stream.SetPosition(0);
  auto Client = std::make_unique<THttpCli>();
  support::RecordHttpEvents(*Client, Log);
  Client->SetUploadStream(&Stream);
  Client->SetUploadBurst(16);
  Client->SetHeaderAlone(true);
  Client->SetBodyDelay(kDelayMs);
  Client->SetURL(Server.Url("/u"));
  std::int64_t SentBefore = -1;
  support::PostedAction Destroy([&] {
    // The header goes in the same call as SendBegin; its OnDataSent, queued, starts the delay.
    if (!support::PumpUntil([&] { return Log.Events.Has("SendBegin"); })) return;
    support::PumpPending();
    SentBefore = Client->BytesSent();
    Log.Events.Clear();
    Client.reset();
  });
  Client->Put();  // returns quietly once the client is gone
  ASSERT_EQ(Client, nullptr);
  ASSERT_EQ(SentBefore, 0);
  PumpForAtLeast(3 * kDelayMs);
  EXPECT_TRUE(Log.Events.Empty());
  EXPECT_EQ(Stream.Position(), 0);
}

// An Abort from OnSendData inside a turn: no further chunk is reported (the stream was read
// once, for the whole turn), the request ends once, and the client takes the next request; the
// bytes the aborted turn had read and not sent do not leak into the next upload, also when
// the socket pointed at them (sent in place).
TEST_F(HttpUploadBurstTest, AbortInsideATurnEndsItThere) {
  for (const bool InPlace : {false, true}) {
    SCOPED_TRACE(InPlace ? "in place" : "copied");
    Client.SetSendInPlace(InPlace);
    const std::string Data = support::PatternBytes(10 * 8193);
    Upload(Data);
    Client.SetUploadBurst(8);
    Client.SetURL(Server.Url("/u"));
    Server.Add(ScriptedReply::Canned(kCreated));
    Log.RequestDone = 0;
    int Chunks = 0;
    Client.OnSendData = [&](THttpCli* C, const void*, std::int32_t) {
      if (++Chunks == 2) C->Abort();
    };
    EXPECT_THROW(Client.Put(), EHttpException);
    EXPECT_EQ(Chunks, 2);
    EXPECT_EQ(Stream.Position(), 8 * kChunk);
    EXPECT_EQ(Log.RequestDone, 1);

    Client.OnSendData = nullptr;
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    Client.Get();
    EXPECT_EQ(Client.StatusCode(), 200);

    Upload(Data);
    Server.Add(ScriptedReply::Canned(kCreated));
    Client.Put();
    EXPECT_EQ(Server.Requests().back().Body, Data);
  }
}

// Which reads an upload makes of its stream: one per chunk without a burst; with one, a read
// per turn for the turn's bytes, so that a buffered stream hands them straight through from
// the file instead of copying them out of its block. A stream that gives less than asked, or a
// handler that turns the burst off part way through a turn, still sends every byte once, in
// order, in chunks of 8193; so does one whose turns the system takes only in part, and any of
// these with the chunks sent in place, where the next read reuses the memory a turn was sent
// from.
TEST_F(HttpUploadBurstTest, ATurnIsReadFromTheStreamInOneRead) {
  class TCountingStream : public platform::TMemoryStream {
   public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
      Reads.push_back(Count);
      return TMemoryStream::Read(Buffer, std::min(Count, Most));
    }
    std::vector<std::int64_t> Reads;
    std::int64_t Most = INT64_MAX;
  };
  struct TCase {
    const char* Name;
    std::int32_t Burst;
    std::int64_t Size;
    std::int64_t Most;                // the most one read of the stream gives
    int BurstOffAtChunk;              // 0: never
    bool Buffered;                    // through the transfer actions' buffered stream
    std::vector<std::int64_t> Reads;  // what the client (or the buffer) asked of the stream
    std::int64_t Takes = 0;           // the most one send takes (0: all offered)
  };
  const std::int64_t T16 = 16 * kChunk;
  const std::vector<TCase> Cases = {
      {"no burst", 1, 3 * kChunk + 5, INT64_MAX, 0, false, {kChunk, kChunk, kChunk, 5}},
      {"one turn", 16, 3 * kChunk + 5, INT64_MAX, 0, false, {3 * kChunk + 5}},
      {"turns", 16, 2 * T16 + 7, INT64_MAX, 0, false, {T16, T16, 7}},
      {"short reads", 4, 6 * kChunk, 3 * kChunk, 0, false, {4 * kChunk, 3 * kChunk}},
      {"burst off inside a turn",
       8,
       12 * kChunk,
       INT64_MAX,
       3,
       false,
       {8 * kChunk, kChunk, kChunk, kChunk, kChunk}},
      // The turns go straight through; the last, smaller than its block, fills the block.
      {"buffered",
       16,
       2 * T16 + 7,
       INT64_MAX,
       0,
       true,
       {T16, T16, platform::TBufferedStream::kDefaultBlockSize}},
      // Each turn's last bytes wait in the queue for the next write notification.
      {"short sends", 16, 3 * T16 + 7, INT64_MAX, 0, false, {T16, T16, T16, 7}, 50000},
      {"short reads and sends",
       4,
       9 * kChunk,
       3 * kChunk,
       0,
       false,
       {4 * kChunk, 4 * kChunk, 3 * kChunk},
       10000},
  };
  for (const auto& [Case, InPlace] : [&] {
         std::vector<std::pair<TCase, bool>> Runs;
         for (const TCase& Case : Cases)
           for (const bool InPlace : {false, true}) Runs.emplace_back(Case, InPlace);
         return Runs;
       }()) {
    SCOPED_TRACE(std::string(Case.Name) + (InPlace ? ", in place" : ""));
    Client.SetSendInPlace(InPlace);
    // A send cut short: the library's write notification then says when to go on.
    Library.GatherSend = [this, Most = Case.Takes](platform::SOCKET S, const platform::WSABUF* B,
                                                   int Count, int Flags) {
      std::vector<platform::WSABUF> Cut;
      std::int64_t Offered = 0;
      for (int I = 0; I < Count; ++I) Offered += B[I].len;
      for (std::int64_t Left = Most > 0 ? Most : Offered;
           Left > 0 && Cut.size() < static_cast<std::size_t>(Count);) {
        const platform::WSABUF& Piece = B[Cut.size()];
        Cut.push_back(
            {static_cast<std::uint32_t>(std::min<std::int64_t>(Piece.len, Left)), Piece.buf});
        Left -= Cut.back().len;
      }
      const int Sent = Library.RealWSASend(S, Cut.data(), static_cast<int>(Cut.size()), Flags);
      if (Sent >= 0 && Sent < Offered) Library.PostSelectEvent(S, platform::FD_WRITE);
      return Sent;
    };
    const std::string Data = support::PatternBytes(static_cast<std::uint64_t>(Case.Size));
    TCountingStream Source;
    Source.WriteBuffer(Data.data(), Case.Size);
    Source.SetPosition(0);
    Source.Most = Case.Most;
    platform::TBufferedStream Buffered(Source);
    Client.SetUploadStream(Case.Buffered ? static_cast<platform::TStream*>(&Buffered)
                                         : static_cast<platform::TStream*>(&Source));
    Client.SetUploadBurst(Case.Burst);
    int Chunks = 0;
    std::vector<std::int32_t> Sizes;
    Client.OnSendData = [&](THttpCli* C, const void*, std::int32_t Len) {
      Sizes.push_back(Len);
      if (++Chunks == Case.BurstOffAtChunk) C->SetUploadBurst(1);
    };
    Client.SetURL(Server.Url("/u"));
    Server.Add(ScriptedReply::Canned(kCreated));
    Client.Put();
    EXPECT_EQ(Server.Requests().back().Body, Data);
    EXPECT_EQ(Source.Reads, Case.Reads);
    for (std::size_t I = 0; I + 1 < Sizes.size(); ++I) EXPECT_EQ(Sizes[I], kChunk) << I;
    Client.OnSendData = nullptr;
  }
}

// A read that fails inside a turn (the stream gave the turn's first read only part of what
// it asked) fails the request with the stream's message; the chunks read before it in that
// turn do not make it look sent, also when the socket pointed at them (sent in place).
TEST_F(HttpUploadBurstTest, AStreamFailureInsideATurnFailsTheRequest) {
  for (const bool InPlace : {false, true}) {
    SCOPED_TRACE(InPlace ? "in place" : "copied");
    Client.SetSendInPlace(InPlace);
    class FailingStream : public platform::TMemoryStream {
     public:
      std::int64_t Read(void* Buffer, std::int64_t Count) override {
        if (++Reads == 2) throw platform::EStreamError("Stream read error");
        return TMemoryStream::Read(Buffer, std::min<std::int64_t>(Count, 2 * 8193));
      }
      int Reads = 0;
    } Failing;
    const std::string Data = support::PatternBytes(10 * 8193);
    Failing.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Failing.SetPosition(0);
    Client.SetUploadStream(&Failing);
    Client.SetUploadBurst(8);
    Client.SetURL(Server.Url("/u"));
    Server.Add(ScriptedReply::Canned(kCreated));
    Log.RequestDone = 0;
    Log.Events.Clear();
    try {
      Client.Put();
      FAIL() << "Put returned";
    } catch (const EHttpException& E) {
      EXPECT_STREQ(E.what(), "Stream read error");
    }
    EXPECT_EQ(Failing.Reads, 2);
    EXPECT_TRUE(Log.Events.Has("SendData(8193)"));
    EXPECT_FALSE(Log.Events.Has("SendEnd"));
    EXPECT_EQ(Log.RequestDone, 1);
  }
}

}  // namespace
