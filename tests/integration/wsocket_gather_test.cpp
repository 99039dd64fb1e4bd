// The send queue hands several blocks to the library in one gathering call: what each call
// is offered, how an accepted count is taken out of the blocks, and OnSendData per call.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/SendBatch.h"
#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/GatherSocket.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::EventRecorder;
using support::LoopbackListener;
using support::LoopbackPeer;
using support::PumpPending;
using support::ScopedSocketLibrary;
using support::ScriptedSocketLibrary;
using Events = std::vector<std::string>;
using Lengths = std::vector<std::uint32_t>;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

class WSocketGatherTest : public support::GatherSocketTest {};

// 5000 bytes fill blocks of 1460, 1460, 1460 and 620, cut one after the other, so they go as
// one piece. The library takes 3420 of them, which ends 500 bytes into the third block: the two
// first blocks go, the third keeps its place, and the next write notification sends the rest
// in order.
TEST_F(WSocketGatherTest, AcceptedCountEndingInsideTheThirdBlock) {
  int call = 0;
  Script([&] { return ++call == 1 ? 3420 : -1; });
  const std::string data = Pattern(5000);
  EXPECT_EQ(sock->Send(data.data(), 5000), 5000);
  EXPECT_EQ(calls, (std::vector<Lengths>{{5000}}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(3420)"}));
  EXPECT_EQ(peer.Read(3420), data.substr(0, 3420));
  PumpPending();
  EXPECT_TRUE(rec.Empty()) << "a short send waits for the library's write notification";
  EXPECT_EQ(calls.size(), 1u);

  NotifyWritable();
  PumpPending();
  // The third block's rest and the fourth block, still side by side.
  EXPECT_EQ(calls, (std::vector<Lengths>{{5000}, {1580}}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(1580)", "DataSent(0)"}));
  EXPECT_EQ(peer.Read(1580), data.substr(3420));
}

// Counts that end exactly on a block's end, or inside the first block, leave the same
// blocks as one send per block would: with gathering turned off for the rest, each call
// offers what is left of one block.
TEST_F(WSocketGatherTest, AcceptedCountsAtAndAroundBlockEnds) {
  struct Case {
    int accept;
    std::vector<int> blocksLeft;  // what each later call offers
  };
  const std::vector<Case> cases = {
      {1, {1459, 1460, 80}},
      {1460, {1460, 80}},
      {2920, {80}},
      {2999, {1}},
  };
  const std::string data = Pattern(3000);
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    call = 0;
    Script([&call, accept = c.accept] { return ++call == 1 ? accept : -1; });
    sock->SetGatherSends(true);
    sock->Send(data.data(), 3000);
    EXPECT_EQ(peer.Read(static_cast<std::size_t>(c.accept)), data.substr(0, c.accept));
    calls.clear();
    sock->SetGatherSends(false);
    NotifyWritable();
    PumpPending();
    std::vector<Lengths> blocks;
    for (int n : c.blocksLeft) blocks.push_back({static_cast<std::uint32_t>(n)});
    EXPECT_EQ(calls, blocks);
    EXPECT_EQ(peer.Read(3000 - static_cast<std::size_t>(c.accept)), data.substr(c.accept));
    Events expected{"SendData(" + std::to_string(c.accept) + ")"};
    for (int n : c.blocksLeft) expected.push_back("SendData(" + std::to_string(n) + ")");
    expected.push_back("DataSent(0)");
    EXPECT_EQ(rec.Take(), expected);
  }
}

// Without GatherSends (the default) each call offers the first block alone, and each call is
// reported on its own: the queue's 4000 bytes go in three calls.
TEST_F(WSocketGatherTest, OneBlockPerCallUnlessSet) {
  TakeAllOffTheWire();
  sock->SetGatherSends(false);
  EXPECT_FALSE(sock->GatherSends());
  const std::string data = Pattern(4000);
  sock->Send(data.data(), 4000);
  EXPECT_EQ(calls, (std::vector<Lengths>{{1460}, {1460}, {1080}}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(1460)", "SendData(1460)", "SendData(1080)"}));
  EXPECT_TRUE(wire == data);

  sock->SetGatherSends(true);
  calls.clear();
  sock->Send(data.data(), 4000);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(rec.Take(), (Events{"SendData(4000)"}));
}

// One call takes at most 128 blocks; a queue of 200 full blocks goes out in two calls, each
// reported to OnSendData with its own count. New blocks are cut from slabs in order: a call
// passes one piece per slab its blocks come from.
TEST_F(WSocketGatherTest, AtMost128BlocksPerCall) {
  TakeAllOffTheWire();
  const std::string data = Pattern(200 * 1460);
  sock->Send(data.data(), static_cast<std::int32_t>(data.size()));
  constexpr std::uint32_t slab = net::TSendBlockPool::kSlabBlocks * 1460;
  static_assert(128 % net::TSendBlockPool::kSlabBlocks == 0, "the calls below assume whole slabs");
  // The first call: 128 blocks, whole slabs. The second: the 72 blocks left.
  Lengths first(128 / net::TSendBlockPool::kSlabBlocks, slab);
  Lengths second;
  for (std::uint32_t left = 72 * 1460; left > 0; left -= std::min(left, slab))
    second.push_back(std::min(left, slab));
  EXPECT_EQ(calls, (std::vector<Lengths>{first, second}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(186880)", "SendData(105120)"}));
  EXPECT_TRUE(wire == data) << "the bytes, in order";
}

// Blocks a send emptied are used again for later bytes, oldest first and never more of them
// kept than one call takes; a block used again behaves as a new one: no bytes or positions
// from its last use.
TEST_F(WSocketGatherTest, EmptiedBlocksAreUsedAgainAsNew) {
  std::vector<std::pair<const char*, std::uint32_t>> first;
  library.GatherSend = [&](platform::SOCKET, const platform::WSABUF* b, int count, int) {
    int total = 0;
    for (int i = 0; i < count; ++i) {
      first.emplace_back(b[i].buf, b[i].len);
      total += static_cast<int>(b[i].len);
    }
    return total;  // taken, but kept off the wire
  };
  const auto sentBefore = [&first](const char* p) {
    return std::any_of(first.begin(), first.end(), [p](const auto& piece) {
      return p >= piece.first && p < piece.first + piece.second;
    });
  };
  const std::string old = Pattern(200 * 1460 - 7);
  sock->Send(old.data(), static_cast<std::int32_t>(old.size()));
  PumpPending();
  rec.Clear();

  std::string data(5000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('z' - i % 19);
  std::vector<const char*> reused;
  int call = 0;
  Script([&] { return ++call == 1 ? 3420 : -1; });
  library.GatherSend = [&, script = library.GatherSend](
                           platform::SOCKET s, const platform::WSABUF* b, int count, int flags) {
    if (reused.empty())
      for (int i = 0; i < count; ++i) reused.push_back(b[i].buf);
    return script(s, b, count, flags);
  };
  sock->Send(data.data(), 5000);
  ASSERT_EQ(reused.size(), 2u);
  EXPECT_TRUE(sentBefore(reused[0]) && sentBefore(reused[1]))
      << "the second send should go out of blocks the first one emptied";
  EXPECT_EQ(reused[1], first.front().first) << "the oldest emptied block first";
  // The block that stayed in the queue, then the oldest emptied ones, which lie side by side.
  EXPECT_EQ(calls, (std::vector<Lengths>{{1460, 3540}}));
  EXPECT_EQ(peer.Read(3420), data.substr(0, 3420));
  NotifyWritable();
  PumpPending();
  EXPECT_EQ(calls.back(), (Lengths{1580}));
  EXPECT_EQ(peer.Read(1580), data.substr(3420));
  EXPECT_EQ(rec.Take(), (Events{"SendData(3420)", "SendData(1580)", "DataSent(0)"}));
}

// Upload turns of 16 chunks of 8193 bytes, one after the other: the blocks go round through
// the pool in queue order, so every turn still leaves in a few pieces (one per run of
// neighbours) rather than one per block, with its bytes in order.
TEST_F(WSocketGatherTest, TurnAfterTurnLeavesInFewPieces) {
  TakeAllOffTheWire();
  constexpr std::size_t kTurn = 16 * 8193;  // 90 blocks
  std::string sent;
  for (int turn = 0; turn < 20; ++turn) {
    SCOPED_TRACE(turn);
    std::string data(kTurn, '\0');
    for (std::size_t i = 0; i < kTurn; ++i) data[i] = static_cast<char>(turn * 7 + i % 251);
    calls.clear();
    sock->Send(data.data(), static_cast<std::int32_t>(data.size()));
    sent += data;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LE(calls[0].size(), 90 / net::TSendBlockPool::kSlabBlocks + 3u);
    PumpPending();
  }
  EXPECT_TRUE(wire == sent) << "the bytes of the turns, in order";
}

// A Send from OnSendData lands behind the bytes of the running call, in the block that call
// only partly covered; only the offered bytes are taken out of it.
TEST_F(WSocketGatherTest, SendFromSendDataGoesBehindTheCallsBytes) {
  Script([] { return -1; });
  int extra = 2;
  sock->OnSendData = [&](TCustomWSocket* s, std::int32_t n) {
    rec.Record("SendData(", n, ")");
    if (extra > 0) s->SendText(std::string(1, static_cast<char>('0' + --extra)));
  };
  const std::string data = Pattern(3000);
  sock->Send(data.data(), 3000);
  EXPECT_EQ(calls, (std::vector<Lengths>{{3000}, {1}, {1}}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(3000)", "SendData(1)", "SendData(1)"}));
  EXPECT_EQ(peer.Read(3002), data + "10");
}

// The library's errors after part of the queue went out: the bytes taken stay taken, and
// each error class ends as before (wait, close with one report, or report and keep).
TEST_F(WSocketGatherTest, ErrorsAfterAPartialCall) {
  struct Case {
    int error;
    Events events;
    bool connected;
  };
  const std::vector<Case> cases = {
      {platform::WSAEWOULDBLOCK, {}, true},
      {platform::WSAECONNRESET,
       {"ChangeState(wsConnected,wsClosed)", "SessionClosed(10054)"},
       false},
      {platform::WSAENOBUFS, {"Error(10055)"}, true},
  };
  const std::string data = Pattern(2000);
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (sock->State() != wsConnected) {
      sock = std::make_unique<TWSocket>();
      SetUp();
    }
    call = 0;
    Script([&call] { return ++call == 1 ? 1500 : -1; });
    sock->Send(data.data(), 2000);
    EXPECT_EQ(rec.Take(), (Events{"SendData(1500)"}));
    library.GatherSend = [this, error = c.error](platform::SOCKET, const platform::WSABUF* b,
                                                 int count, int) {
      Lengths lengths;
      for (int i = 0; i < count; ++i) lengths.push_back(b[i].len);
      calls.push_back(lengths);
      return library.Fail(error);
    };
    NotifyWritable();
    PumpPending();
    EXPECT_EQ(rec.Take(), c.events);
    EXPECT_EQ(sock->State() == wsConnected, c.connected);
    EXPECT_EQ(calls.back(), (Lengths{500})) << "what the first call left";
    EXPECT_EQ(peer.Read(1500), data.substr(0, 1500));
    if (c.connected) {
      Script([] { return -1; });
      NotifyWritable();
      PumpPending();
      EXPECT_EQ(calls.back(), (Lengths{500})) << "a failed call takes nothing";
      EXPECT_EQ(rec.Take(), (Events{"SendData(500)", "DataSent(0)"}));
      EXPECT_EQ(peer.Read(500), data.substr(1500));
    }
  }
}

// Sends inside a batch only queue; the batch's end offers them in one call and OnDataSent
// follows from the message loop as after one Send. An inner batch's end sends nothing.
TEST_F(WSocketGatherTest, SendsOfABatchLeaveInOneCall) {
  Script([] { return -1; });
  const std::string data = Pattern(9000);
  {
    net::TSendBatch outer(*sock);
    EXPECT_EQ(sock->Send(data.data(), 3000), 3000);
    {
      net::TSendBatch inner(*sock);
      EXPECT_EQ(sock->Send(data.data() + 3000, 3000), 3000);
      inner.Send();
    }
    EXPECT_EQ(sock->Send(data.data() + 6000, 3000), 3000);
    PumpPending();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(rec.Take().empty()) << "nothing sent, nothing posted";
    outer.Send();
  }
  EXPECT_EQ(calls, (std::vector<Lengths>{{9000}}));
  EXPECT_EQ(rec.Take(), (Events{"SendData(9000)"}));
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  EXPECT_EQ(peer.Read(9000), data);
}

// A batch left without its Send (an exception on the way) raises nothing from its end; the
// message loop sends the bytes and raises OnDataSent.
TEST_F(WSocketGatherTest, ABatchLeftEarlyLeavesItsBytesToTheMessageLoop) {
  Script([] { return -1; });
  const std::string data = Pattern(5000);
  try {
    net::TSendBatch batch(*sock);
    sock->Send(data.data(), 5000);
    throw std::runtime_error("left early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(rec.Take().empty());
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"SendData(5000)", "DataSent(0)"}));
  EXPECT_EQ(peer.Read(5000), data);
  // The socket is out of the batch: the next Send goes out at once.
  sock->Send(data.data(), 10);
  EXPECT_EQ(rec.Take(), (Events{"SendData(10)"}));
}

// A socket closed or destroyed while a batch is open: the batch's end sends nothing and
// touches nothing.
TEST_F(WSocketGatherTest, ABatchOutlivingItsConnectionOrSocketSendsNothing) {
  Script([] { return -1; });
  const std::string data = Pattern(3000);
  {
    net::TSendBatch batch(*sock);
    sock->Send(data.data(), 3000);
    sock->Close();
    rec.Clear();
    batch.Send();
  }
  EXPECT_TRUE(calls.empty());
  PumpPending();
  EXPECT_TRUE(rec.Take().empty());

  sock = std::make_unique<TWSocket>();
  SetUp();
  {
    net::TSendBatch dropped(*sock);
    net::TSendBatch sent(*sock);
    sock->Send(data.data(), 3000);
    sock.reset();
    rec.Clear();
    sent.Send();
  }
  EXPECT_TRUE(calls.empty());
  PumpPending();
  EXPECT_TRUE(rec.Take().empty());
}

}  // namespace
