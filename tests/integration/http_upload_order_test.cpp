// Where an upload's chunks go, event by event. At the engine's defaults the first chunk
// follows the request header at once, inside the call that composed it, and every later chunk
// waits for one OnDataSent of the socket; each piece is offered to the system one queue block
// at a time. With the transfer actions' settings (HeaderAlone, GatherSends, UploadBurst) the
// header goes alone and the chunks of a turn leave together.
//
// A test cannot hook the client's socket, so two things stand in for its OnDataSent: every
// call of the socket library ("Wire(n)", the bytes offered) and a message posted to the
// thread's queue when the empty line is composed ("Loop": everything recorded after it ran
// from the message loop, after the notifications queued before it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/HttpEvents.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

using support::ReplyStep;
using support::ScriptedReply;
using Events = std::vector<std::string>;

namespace {

constexpr std::int64_t kChunk = 8193;

class HttpUploadOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    Client.SetAccept("");
    Client.SetAgent("");
    Client.SetContentTypePost("");
    Library.Send = [this](platform::SOCKET S, const char* B, int Len, int Flags) {
      Log.Events.Record("Wire(", Len, ")");
      return Library.RealSend(S, B, Len, Flags);
    };
    Library.GatherSend = [this](platform::SOCKET S, const platform::WSABUF* B, int Count,
                                int Flags) {
      std::int64_t Offered = 0;
      for (int I = 0; I < Count; ++I) Offered += B[I].len;
      Log.Events.Record("Wire(", Offered, ")");
      return Library.RealWSASend(S, B, Count, Flags);
    };
    Marker = platform::AllocateHWnd(
        [this](platform::HWND H, platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) {
          if (Msg != platform::WM_USER) return platform::DefWindowProc(H, Msg, W, L);
          Log.Events.Add("Loop");
          return platform::LRESULT{0};
        });
    Client.OnCommand = [this](THttpCli*, std::string& Line) {
      Log.Events.Record("Command(", Line, ")");
      if (Line.empty()) platform::PostMessage(Marker, platform::WM_USER, 0, 0);
    };
    // The answer waits for the end of the upload, so that nothing of it mixes with the body.
    Client.OnSendEnd = [this](THttpCli*) {
      Log.Events.Add("SendEnd");
      Server.OpenGate();
    };
  }
  void TearDown() override { platform::DeallocateHWnd(Marker); }

  // Uploads Size bytes; the events from the empty line of the header to SendEnd.
  Events Upload(std::size_t Size) {
    const std::string Data = support::PatternBytes(Size);
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    Client.SetUploadStream(&Stream);
    Client.SetURL(Server.Url("/u"));
    ScriptedReply Reply;
    Reply.Steps = {ReplyStep{ReplyStep::Kind::AwaitGate, "", 0, ++Gates},
                   ReplyStep{ReplyStep::Kind::Send, "HTTP/1.0 201 Created\r\n\r\n"}};
    Server.Add(Reply);
    Log.Events.Clear();
    Client.Put();
    EXPECT_EQ(Server.Requests().back().Body, Data);
    const Events& E = Log.Events.Events();
    const auto From = std::find(E.begin(), E.end(), "Command()");
    const auto To = std::find(E.begin(), E.end(), "SendEnd");
    EXPECT_NE(To, E.end());
    return Events(From, To == E.end() ? To : To + 1);
  }
  std::string HeaderWire() const {
    return "Wire(" + std::to_string(Server.Requests().back().Header.size()) + ")";
  }

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scope{Library};
  support::ScriptedHttpServer Server;
  THttpCli Client;
  support::HttpEventLog Log;
  platform::TMemoryStream Stream;
  platform::HWND Marker = 0;
  int Gates = 0;
};

// One chunk's bytes offered to the system block by block: 1460 bytes at a time (the queue's
// first block may hold less when the header left part of it).
Events ChunkOnTheWire(std::int64_t Bytes) {
  Events E;
  for (; Bytes > 1460; Bytes -= 1460) E.push_back("Wire(1460)");
  E.push_back("Wire(" + std::to_string(Bytes) + ")");
  return E;
}

Events Join(std::initializer_list<Events> Parts) {
  Events All;
  for (const Events& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

// The defaults: the header in a Send of its own, then OnSendBegin and the first chunk in the
// same call. Every later chunk answers one OnDataSent: the second the notification of the
// connection itself (queued before the marker), the third the header's own, and so on: two
// chains of write notifications, the header's and the first chunk's, each taking the next
// chunk as it comes round. OnSendEnd answers the report after the last chunk's predecessor.
TEST_F(HttpUploadOrderTest, AtTheDefaultsTheFirstChunkFollowsTheHeaderAtOnce) {
  EXPECT_FALSE(Client.HeaderAlone());
  EXPECT_FALSE(Client.GatherSends());
  EXPECT_FALSE(Client.TcpNoDelay());
  EXPECT_EQ(Client.UploadBurst(), 1);
  const Events E = Upload(3 * kChunk + 100);
  EXPECT_EQ(E, Join({{"Command()", HeaderWire(), "SendBegin", "SendData(8193)"},
                     ChunkOnTheWire(kChunk),
                     {"SendData(8193)"},
                     ChunkOnTheWire(kChunk),
                     {"Loop", "SendData(8193)"},
                     ChunkOnTheWire(kChunk),
                     {"SendData(100)"},
                     ChunkOnTheWire(100),
                     {"SendEnd"}}));
}

// A body of one chunk, and an empty one: the same at the defaults, the end of the stream read
// on the first notification.
TEST_F(HttpUploadOrderTest, AtTheDefaultsAShortBodyFollowsTheHeaderInASendOfItsOwn) {
  Events E = Upload(100);
  EXPECT_EQ(
      E, (Events{"Command()", HeaderWire(), "SendBegin", "SendData(100)", "Wire(100)", "SendEnd"}));
  E = Upload(0);
  EXPECT_EQ(E, (Events{"Command()", HeaderWire(), "SendBegin", "SendEnd"}));
}

// The transfer actions' settings: the header goes alone and waits for the connection's
// notification, then each turn's chunks (16 here) are offered in one call, each chunk still
// read and reported on its own.
TEST_F(HttpUploadOrderTest, WithTheSettingsTheHeaderGoesAloneAndATurnInOneCall) {
  Client.SetHeaderAlone(true);
  Client.SetGatherSends(true);
  Client.SetUploadBurst(16);
  const Events E = Upload(20 * kChunk);
  Events Expected = {"Command()", "SendBegin", HeaderWire()};
  for (int I = 0; I < 16; ++I) Expected.push_back("SendData(8193)");
  Expected.push_back("Wire(" + std::to_string(16 * kChunk) + ")");
  Expected.push_back("Loop");
  for (int I = 0; I < 4; ++I) Expected.push_back("SendData(8193)");
  Expected.push_back("Wire(" + std::to_string(4 * kChunk) + ")");
  Expected.push_back("SendEnd");
  EXPECT_EQ(E, Expected);

  // A body that fits in one turn leaves in the header's call.
  const Events Short = Upload(100);
  EXPECT_EQ(Short,
            (Events{"Command()", "SendBegin", "SendData(100)",
                    "Wire(" + std::to_string(Server.Requests().back().Header.size() + 100) + ")",
                    "SendEnd"}));
}

}  // namespace
