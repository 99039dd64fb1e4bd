// The receive low-water mark while a counted stream is read ahead: raised after a full
// receive, never above what is still due (so the stream's end is reported without a close),
// back to every byte after a quiet spell, and never raised without a count and a read-ahead
// size. It is let down when the owner stops reading ahead or counting, and goes with the
// connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ReceiveMarkLog.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::LoopbackListener;
using support::LoopbackPeer;

constexpr std::int32_t kAhead = 16384;

std::string Stream(std::size_t Size) {
  std::string s(Size, '\0');
  for (std::size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('A' + (i * 11 + i / 97) % 26);
  return s;
}

// A handler that appends whatever comes, in reads of 4 KiB.
void ReadInto(TWSocket& Socket, std::string& Got) {
  Socket.OnDataAvailable = [&Got](TCustomWSocket* S, std::uint16_t) {
    char piece[4096];
    const std::int32_t n = S->ReceiveBytes(piece, sizeof piece);
    if (n > 0) Got.append(piece, static_cast<std::size_t>(n));
  };
}

class WSocketReceiveMarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Marks.Watch(Library);
    Peer = support::ConnectLoopback(Sock, Listener);
    ASSERT_TRUE(Peer.Valid());
    ReadInto(Sock, Got);
  }

  // Raises the mark: a full receive of a stream of Due bytes, of which Sent are sent.
  void RaiseWith(std::size_t Sent, std::int64_t Due) {
    Sock.SetReceivePace(kAhead, Due);
    ASSERT_TRUE(Peer.Write(Stream(Sent)));
    ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= Sent; }));
    ASSERT_EQ(Sock.ReceiveMark(), kAhead);
  }

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scoped{Library};
  LoopbackListener Listener;
  TWSocket Sock;
  LoopbackPeer Peer;
  std::string Got;
  support::ReceiveMarkLog Marks;
};

TEST_F(WSocketReceiveMarkTest, RisesAfterAFullReceiveAndFallsToWhatIsStillDue) {
  // All of it is in the system before the first notification: each receive is a full one
  // until the last 1000 bytes, which the peer follows with nothing (no close).
  const std::string data = Stream(3 * kAhead + 1000);
  ASSERT_TRUE(Peer.Write(data));
  Sock.SetReceivePace(kAhead, static_cast<std::int64_t>(data.size()));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= data.size(); }));
  EXPECT_TRUE(Got == data);
  EXPECT_EQ(Marks.Levels, (std::vector<int>{kAhead, 1000, 1}));
  // Never above what was still to come from the system.
  EXPECT_EQ(Marks.FirstAbove(static_cast<std::int64_t>(data.size())), -1);
  EXPECT_EQ(Sock.ReceiveMark(), 1);
}

TEST_F(WSocketReceiveMarkTest, BytesBelowTheMarkAreReportedAfterAQuietSpell) {
  RaiseWith(kAhead, 1000000);
  // Far fewer bytes than the mark, and nothing after them: only the quiet spell reports them.
  ASSERT_TRUE(Peer.Write("tail"));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= kAhead + 4u; }));
  EXPECT_EQ(Got.substr(kAhead), "tail");
  EXPECT_EQ(Marks.Levels, (std::vector<int>{kAhead, 1}));
  // A short receive keeps it down; the next full one raises it again.
  const std::string more = Stream(kAhead);
  ASSERT_TRUE(Peer.Write(more));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= 2u * kAhead + 4; }));
  EXPECT_EQ(Got.substr(kAhead + 4), more);
}

TEST_F(WSocketReceiveMarkTest, NeverRaisedWithoutACountAndAReadAheadSize) {
  struct Case {
    const char* Name;
    std::int32_t Ahead;
    std::int64_t Due;
  };
  const Case cases[] = {
      {"no count", kAhead, -1},
      {"no read-ahead", 0, 1000000},
      {"nothing due", kAhead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackListener listener;
    TWSocket sock;
    LoopbackPeer peer = support::ConnectLoopback(sock, listener);
    ASSERT_TRUE(peer.Valid());
    std::string got;
    ReadInto(sock, got);
    const std::string data = Stream(3 * kAhead + 1000);
    ASSERT_TRUE(peer.Write(data));
    sock.SetReceivePace(c.Ahead, c.Due);
    ASSERT_TRUE(support::PumpUntil([&] { return got.size() >= data.size(); }));
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(Marks.Levels.empty()) << Marks.Levels.front();
    EXPECT_EQ(sock.ReceiveMark(), 1);
  }
}

TEST_F(WSocketReceiveMarkTest, LetDownWhenTheOwnerStopsReadingAheadOrCountingAndWithTheConnection) {
  struct Case {
    const char* Name;
    std::function<void(TWSocket&)> Act;
    bool SetsOne;  // the connection is still there to be told
  };
  const Case cases[] = {
      {"read-ahead off", [](TWSocket& S) { S.SetReceivePace(0, 1000000); }, true},
      {"count unknown", [](TWSocket& S) { S.SetReceivePace(kAhead, -1); }, true},
      {"a new count", [](TWSocket& S) { S.SetReceivePace(kAhead, 5); }, true},
      {"closed", [](TWSocket& S) { S.Close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Got.clear();
    Marks.ForgetLevels();
    Sock.Close();
    Sock.SetReceivePace(0);
    Peer = support::ConnectLoopback(Sock, Listener);
    ASSERT_TRUE(Peer.Valid());
    RaiseWith(kAhead, 1000000);
    c.Act(Sock);
    EXPECT_EQ(Sock.ReceiveMark(), 1);
    const std::vector<int> expected =
        c.SetsOne ? std::vector<int>{kAhead, 1} : std::vector<int>{kAhead};
    EXPECT_EQ(Marks.Levels, expected);
  }
  // A new connection starts with every byte reported.
  Got.clear();
  Peer = support::ConnectLoopback(Sock, Listener);
  ASSERT_TRUE(Peer.Valid());
  ASSERT_TRUE(Peer.Write("hello"));
  ASSERT_TRUE(support::PumpUntil([&] { return Got.size() >= 5; }));
  EXPECT_EQ(Got, "hello");
}

}  // namespace
