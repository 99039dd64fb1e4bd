// The receive loop shares the thread: a flooding peer gets one turn of reads per
// notification, a close is reported after the data before it, and it is reported even when
// the data handler never reads. Also the 64-bit read counter.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "net/WSocket.h"
#include "platform/MessageQueue.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::LoopbackListener;
using support::LoopbackPeer;

// A message posted during a flood runs after at most one turn of reads: 64 KiB, or with a
// larger read-ahead the bytes of one receive.
class WSocketReceiveTurnFlood : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(WSocketReceiveTurnFlood, OtherMessagesRunWithinOneTurnOfAFlood) {
  const std::int32_t Ahead = GetParam();
  LoopbackListener Listener;
  TWSocket Sock;
  LoopbackPeer Peer = support::ConnectLoopback(Sock, Listener);
  ASSERT_TRUE(Peer.Valid());
  Sock.SetReceivePace(Ahead);

  constexpr std::size_t kFlood = 8 * 1024 * 1024;
  std::thread Writer([&] { Peer.Write(std::string(kFlood, 'f')); });

  std::int64_t AtPost = -1, AtTurn = -1;
  const platform::HWND Marker = platform::AllocateHWnd(
      [&](platform::HWND H, platform::UINT M, platform::WPARAM W, platform::LPARAM L) {
        if (M != platform::WM_USER) return platform::DefWindowProc(H, M, W, L);
        AtTurn = Sock.ReadCount();
        return platform::LRESULT{0};
      });
  char Buffer[8192];
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    S->ReceiveBytes(Buffer, sizeof Buffer);
    if (AtPost < 0) {
      AtPost = S->ReadCount();
      platform::PostMessage(Marker, platform::WM_USER, 0, 0);
    }
  };
  EXPECT_TRUE(support::PumpUntil([&] { return Sock.ReadCount() >= std::int64_t{kFlood}; }));
  Writer.join();
  platform::DeallocateHWnd(Marker);
  ASSERT_GE(AtTurn, 0);
  // At most one turn (and the read that ends it) ran before the posted message.
  const std::int64_t Turn = std::max<std::int64_t>(TCustomWSocket::kReceiveTurnBytes, Ahead);
  EXPECT_LE(AtTurn - AtPost, Turn + std::int64_t{sizeof Buffer});
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, WSocketReceiveTurnFlood,
                         ::testing::Values(0, 64 * 1024, 256 * 1024, 1024 * 1024),
                         [](const ::testing::TestParamInfo<std::int32_t>& Info) {
                           return "Ahead" + std::to_string(Info.param / 1024) + "K";
                         });

TEST(WSocketReceiveTurn, DataBeforeACloseIsReadWholeBeforeTheCloseIsReported) {
  LoopbackListener Listener;
  TWSocket Sock;
  LoopbackPeer Peer = support::ConnectLoopback(Sock, Listener);
  ASSERT_TRUE(Peer.Valid());
  const std::string Data(1024 * 1024, 'd');
  std::string Got;
  bool Closed = false;
  std::size_t AtClose = 0;
  char Buffer[4096];
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    const std::int32_t N = S->ReceiveBytes(Buffer, sizeof Buffer);
    if (N > 0) Got.append(Buffer, static_cast<std::size_t>(N));
  };
  Sock.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) {
    Closed = true;
    AtClose = Got.size();
  };
  std::thread Writer([&] {
    Peer.Write(Data);
    Peer.Close();
  });
  EXPECT_TRUE(support::PumpUntil([&] { return Closed; }));
  Writer.join();
  EXPECT_EQ(AtClose, Data.size());
}

TEST(WSocketReceiveTurn, CloseIsReportedWhileTheDataHandlerDoesNotRead) {
  for (const bool ResetIt : {false, true}) {
    SCOPED_TRACE(ResetIt ? "reset" : "orderly close");
    LoopbackListener Listener;
    TWSocket Sock;
    LoopbackPeer Peer = support::ConnectLoopback(Sock, Listener);
    ASSERT_TRUE(Peer.Valid());
    int Announced = 0;
    bool Closed = false;
    std::uint16_t CloseError = 0xFFFF;
    Sock.OnDataAvailable = [&](TCustomWSocket*, std::uint16_t) { ++Announced; };
    Sock.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t Error) {
      Closed = true;
      CloseError = Error;
    };
    ASSERT_TRUE(Peer.Write("unread"));
    ASSERT_TRUE(support::PumpUntil([&] { return Announced > 0; }));
    if (ResetIt)
      Peer.Reset();
    else
      Peer.Close();
    EXPECT_TRUE(support::PumpUntil([&] { return Closed; }));
    EXPECT_EQ(CloseError, ResetIt ? 10054 : 0);
    EXPECT_EQ(Sock.State(), wsClosed);
  }
}

TEST(WSocketReceiveTurn, ReadCountGoesPast2GiB) {
  // The counter path alone: the library claims to have read as much as was asked for.
  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scoped{Library};
  Library.Recv = [](platform::SOCKET, char*, int Len, int) { return Len; };
  TWSocket Sock;
  char Byte;
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Sock.ReceiveBytes(&Byte, INT32_MAX), INT32_MAX);
  EXPECT_EQ(Sock.ReadCount(), 3 * std::int64_t{INT32_MAX});
}

}  // namespace
