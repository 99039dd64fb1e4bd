// Reading ahead: one receive of the set size serves the owner's smaller reads. The stream
// arrives whole and in order, reads keep the owner's size, held bytes are announced without
// the system's help, wait for a handler that stopped reading, come before a close and are
// gone with the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "net/WSocket.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::LoopbackListener;
using support::LoopbackPeer;

// Every receive the socket makes: what it asked for and what came.
struct ReceiveLog {
  std::vector<int> Asked;
  std::vector<int> Got;
  int Filled() const {
    return static_cast<int>(std::count_if(Got.begin(), Got.end(), [](int n) { return n > 0; }));
  }
};

class WSocketReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library.Recv = [this](platform::SOCKET s, char* buf, int len, int flags) {
      const int n = Library.TPosixSocketLibrary::recv(s, buf, len, flags);
      Receives.Asked.push_back(len);
      Receives.Got.push_back(n);
      return n;
    };
    Peer = support::ConnectLoopback(Sock, Listener);
    ASSERT_TRUE(Peer.Valid());
    Receives = {};
  }

  // A handler that reads one piece of ReadSize per call, keeping what came and each size.
  void ReadPieces(TWSocket& Socket, std::int32_t ReadSize) {
    Socket.OnDataAvailable = [this, ReadSize](TCustomWSocket* S, std::uint16_t) {
      std::string piece(static_cast<std::size_t>(ReadSize), '\0');
      const std::int32_t n = S->ReceiveBytes(piece.data(), ReadSize);
      if (n <= 0) return;
      Got.append(piece.data(), static_cast<std::size_t>(n));
      Pieces.push_back(n);
    };
  }

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scoped{Library};
  LoopbackListener Listener;
  TWSocket Sock;
  LoopbackPeer Peer;
  ReceiveLog Receives;
  std::string Got;
  std::vector<std::int32_t> Pieces;
};

std::string Stream(std::size_t Size) {
  std::string s(Size, '\0');
  for (std::size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct StreamCase {
  const char* Name;
  std::int32_t Ahead;
  std::int32_t ReadSize;
  std::size_t Size;
  bool OneReadPerNotification;
  bool PeerCloses;
};

TEST_F(WSocketReadAheadTest, TheStreamArrivesWholeInOrderInReadsOfTheOwnersSize) {
  const StreamCase cases[] = {
      {"off", 0, 8192, 300001, false, true},
      {"64K ahead, 8K reads", 65536, 8192, 300001, false, true},
      {"64K ahead, reads of 1000", 65536, 1000, 200000, false, false},
      {"ahead smaller than the reads", 4096, 8192, 100000, false, true},
      {"one read per notification", 65536, 8192, 300001, true, true},
      {"a few bytes", 65536, 8192, 5, false, true},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackListener listener;
    TWSocket sock;
    LoopbackPeer peer = support::ConnectLoopback(sock, listener);
    ASSERT_TRUE(peer.Valid());
    Receives = {};
    Got.clear();
    Pieces.clear();
    sock.SetReceivePace(c.Ahead);
    if (c.OneReadPerNotification) sock.SetComponentOptions(TWSocketOptions{wsoNoReceiveLoop});
    bool closed = false;
    sock.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
    ReadPieces(sock, c.ReadSize);
    const std::string data = Stream(c.Size);
    std::thread writer([&] {
      peer.Write(data);
      if (c.PeerCloses) peer.Close();
    });
    const bool all = support::PumpUntil([&] { return Got.size() >= data.size(); });
    const bool ended = !c.PeerCloses || support::PumpUntil([&] { return closed; });
    writer.join();
    ASSERT_TRUE(all) << Got.size();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(Got == data) << Got.size() << " of " << data.size();
    EXPECT_LE(*std::max_element(Pieces.begin(), Pieces.end()), c.ReadSize);
    // Through the buffer every receive asks for its size; without it, for the read's.
    const std::int32_t asked = c.Ahead > c.ReadSize ? c.Ahead : c.ReadSize;
    for (const int a : Receives.Asked) EXPECT_EQ(a, asked);
    if (c.Ahead > c.ReadSize && c.Size > static_cast<std::size_t>(c.ReadSize)) {
      EXPECT_LT(Receives.Filled(), static_cast<int>(Pieces.size()));
    } else {
      EXPECT_EQ(Receives.Filled(), static_cast<int>(Pieces.size()));
    }
  }
}

TEST_F(WSocketReadAheadTest, OneReceiveServesEveryReadOfWhatHadArrived) {
  // All of it is in the system before the first notification is handled.
  const std::string data = Stream(60000);
  ASSERT_TRUE(Peer.Write(data));
  Sock.SetReceivePace(65536);
  ReadPieces(Sock, 8192);
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= data.size(); }));
  EXPECT_TRUE(Got == data);
  EXPECT_EQ(Pieces, (std::vector<std::int32_t>{8192, 8192, 8192, 8192, 8192, 8192, 8192, 2656}));
  EXPECT_EQ(Receives.Filled(), 1);
}

// A receive that filled the read-ahead and left nothing in the system; more arrives while
// the handler, inside its first read, runs the message loop. The system reports the socket
// once for it, and the nested loop that takes that report hands out only held bytes: what the
// receive said it left is old news by then. The next turn must still receive the rest.
TEST_F(WSocketReadAheadTest, BytesThatArriveWhileHeldBytesAreHandedOutAreStillReceived) {
  const std::string first = Stream(65536);
  const std::string more = Stream(65536 + 100).substr(100);
  ASSERT_TRUE(Peer.Write(first));
  Sock.SetReceivePace(65536);
  bool nested = false;
  bool cameInside = false;
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    char piece[8192];
    const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
    if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
    if (nested) return;
    nested = true;
    ASSERT_TRUE(Peer.Write(more));
    cameInside = support::PumpUntil([&] { return Got.size() >= first.size() + more.size(); });
  };
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= first.size() + more.size(); }));
  EXPECT_TRUE(cameInside) << "the rest came while the first handler still ran";
  EXPECT_TRUE(Got == first + more);
}

TEST_F(WSocketReadAheadTest, HeldBytesWaitForAHandlerThatStoppedReadingAndFollowItsNextRead) {
  const std::string data = Stream(60000);
  ASSERT_TRUE(Peer.Write(data));
  Sock.SetReceivePace(65536);
  int calls = 0;
  bool reading = true;
  char piece[8192];
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    ++calls;
    if (!reading) return;
    reading = false;
    const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
    if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
  };
  ASSERT_TRUE(support::PumpUntil([&] { return calls >= 2; }));
  // Nothing announces the held bytes again while the handler takes none of them.
  while (support::PumpPending() > 0) {
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Got.size(), 8192u);
  // A read outside the handler takes the next piece and announces the rest.
  const std::int32_t n = Sock.ReceiveBytes(piece, sizeof piece);
  ASSERT_EQ(n, 8192);
  Got.append(piece, static_cast<std::size_t>(n));
  ReadPieces(Sock, 8192);
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= data.size(); }));
  EXPECT_TRUE(Got == data);
  EXPECT_EQ(Receives.Filled(), 1);
}

TEST_F(WSocketReadAheadTest, TurnedOffHeldBytesStillComeFirst) {
  const std::string data = Stream(60000);
  ASSERT_TRUE(Peer.Write(data));
  Sock.SetReceivePace(65536);
  char piece[8192];
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
    if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
    S->SetReceivePace(0);
  };
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= data.size(); }));
  EXPECT_TRUE(Got == data);
  ASSERT_TRUE(Peer.Write("tail"));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= data.size() + 4; }));
  EXPECT_EQ(Got.substr(data.size()), "tail");
  // One receive through the buffer, then receives of the read's own size.
  ASSERT_GE(Receives.Asked.size(), 2u);
  EXPECT_EQ(Receives.Asked.front(), 65536);
  EXPECT_EQ(Receives.Asked.back(), 8192);
}

TEST_F(WSocketReadAheadTest, HeldBytesAreGoneWithTheConnection) {
  ASSERT_TRUE(Peer.Write(Stream(60000)));
  Sock.SetReceivePace(65536);
  char piece[8192];
  bool first = true;
  Sock.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
    const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
    if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
    if (first) {
      first = false;
      S->Close();
    }
  };
  ASSERT_TRUE(support::PumpUntil([&] { return Sock.State() == wsClosed; }));
  EXPECT_EQ(Got.size(), 8192u);
  // The next connection's reads start with its own bytes.
  LoopbackListener again;
  Got.clear();
  LoopbackPeer next = support::ConnectLoopback(Sock, again);
  ASSERT_TRUE(next.Valid());
  ASSERT_TRUE(next.Write("fresh"));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= 5; }));
  EXPECT_EQ(Got, "fresh");
}

}  // namespace
