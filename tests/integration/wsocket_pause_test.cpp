// Pausing a socket's reading: while paused the system is not asked for the connection's bytes
// and nothing is announced, however much arrives; resumed, the bytes come whole and in order,
// held read-ahead bytes included, and a close that came meanwhile is reported after them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/WSocket.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::LoopbackListener;
using support::LoopbackPeer;

class WSocketPauseTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  void SetUp() override {
    Library.Recv = [this](platform::SOCKET s, char* buf, int len, int flags) {
      ++Receives;
      return Library.TPosixSocketLibrary::recv(s, buf, len, flags);
    };
    Peer = support::ConnectLoopback(Sock, Listener);
    ASSERT_TRUE(Peer.Valid());
    support::PumpPending();
    Sock.SetReceivePace(GetParam());
    // Reads 4 KiB per call, pausing after the first; a paused handler reads nothing.
    Sock.OnDataAvailable = [this](TCustomWSocket* S, std::uint16_t) {
      if (S->ReceivingPaused()) return;
      // Left unread, the first notification makes the system's close come behind it.
      if (SkipFirst) {
        SkipFirst = false;
        return;
      }
      char piece[4096];
      const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
      if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
      if (PauseAfterFirst && n > 0) {
        PauseAfterFirst = false;
        S->PauseReceiving();
      }
    };
    Sock.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t Error) {
      ClosedAfter = static_cast<std::int64_t>(Got.size());
      CloseError = Error;
    };
  }

  void CloseDuringThePause();

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scoped{Library};
  LoopbackListener Listener;
  TWSocket Sock;
  LoopbackPeer Peer;
  int Receives = 0;
  bool PauseAfterFirst = true;
  bool SkipFirst = false;
  std::string Got;
  std::int64_t ClosedAfter = -1;
  std::uint16_t CloseError = 0;
};

TEST_P(WSocketPauseTest, ACloseDuringThePauseComesAfterTheBytesBeforeIt) {
  for (const bool CloseFirst : {false, true}) {
    SCOPED_TRACE(CloseFirst ? "the close announced before the pause"
                            : "the close arriving during the pause");
    if (CloseFirst) {
      // A connection of its own for the second round.
      Sock.Close();
      Peer = support::ConnectLoopback(Sock, Listener);
      ASSERT_TRUE(Peer.Valid());
      support::PumpPending();
      Sock.SetReceivePace(GetParam());
      Got.clear();
      ClosedAfter = -1;
      PauseAfterFirst = true;
      SkipFirst = true;
    }
    CloseDuringThePause();
  }
}

void WSocketPauseTest::CloseDuringThePause() {
  const std::string Sent = support::PatternBytes(100000);
  ASSERT_TRUE(Peer.Write(Sent));
  Peer.Close();
  ASSERT_TRUE(support::PumpUntil([&] { return !Got.empty(); }));
  // Everything is in the system by now, the close too: none of it is reported while paused.
  support::PumpPending();
  EXPECT_TRUE(Sock.ReceivingPaused());
  EXPECT_EQ(ClosedAfter, -1);
  EXPECT_LE(Got.size(), 4096u);

  Sock.ResumeReceiving();
  ASSERT_TRUE(support::PumpUntil([&] { return ClosedAfter >= 0; }));
  EXPECT_EQ(support::BytesDifference(Got, Sent), "");
  EXPECT_EQ(ClosedAfter, static_cast<std::int64_t>(Sent.size()));
  EXPECT_EQ(CloseError, 0);
  EXPECT_FALSE(Sock.ReceivingPaused());
}

TEST_P(WSocketPauseTest, APausedSocketIsNeitherWokenNorReadAndMissesNoClose) {
  ASSERT_TRUE(Peer.Write("first"));
  ASSERT_TRUE(support::PumpUntil([&] { return !Got.empty(); }));
  support::PumpPending();
  const int ReceivesBefore = Receives;
  const std::string More = support::PatternBytes(50000);
  ASSERT_TRUE(Peer.Write(More));
  Peer.Close();
  // Arrived bytes and the close behind them wake nothing: no message, no receive, however
  // often the thread looks.
  for (int Look = 0; Look < 3; ++Look) EXPECT_EQ(support::PumpPending(), 0);
  EXPECT_EQ(Receives, ReceivesBefore);
  EXPECT_EQ(Got, "first");
  EXPECT_EQ(ClosedAfter, -1);

  Sock.ResumeReceiving();
  ASSERT_TRUE(support::PumpUntil([&] { return ClosedAfter >= 0; }));
  EXPECT_EQ(support::BytesDifference(Got, "first" + More), "");
  EXPECT_EQ(ClosedAfter, static_cast<std::int64_t>(5 + More.size()));
}

TEST_P(WSocketPauseTest, ClosingAPausedSocketEndsThePause) {
  ASSERT_TRUE(Peer.Write(support::PatternBytes(10000)));
  ASSERT_TRUE(support::PumpUntil([&] { return !Got.empty(); }));
  Sock.Close();
  EXPECT_GE(ClosedAfter, 0);
  EXPECT_FALSE(Sock.ReceivingPaused());
  EXPECT_TRUE(Peer.WaitForClose());
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, WSocketPauseTest, ::testing::Values(0, 64 * 1024),
                         [](const auto& Info) { return "Ahead" + std::to_string(Info.param); });

}  // namespace
