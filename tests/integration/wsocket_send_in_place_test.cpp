// SendInPlace: inside a send batch the queue points at the caller's bytes instead of copying
// them; what the library has not taken when the batch ends (or when the caller asks) is
// copied then, so the caller may write over its memory and the peer still gets every byte
// once, in order.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/SendBatch.h"
#include "support/GatherSocket.h"

namespace {

using support::Lengths;
using support::PumpPending;
using Events = std::vector<std::string>;

std::string Pattern(std::size_t n, char first) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

class WSocketSendInPlaceTest : public support::GatherSocketTest {
 protected:
  // Takes the first call's Accept bytes (-1: all), and every later call whole.
  void AcceptFirst(int Accept) {
    call = 0;
    Script([this, Accept] { return ++call == 1 ? Accept : -1; });
  }
  // Sends what a short send left, from the library's next write notification.
  void SendTheRest() {
    NotifyWritable();
    PumpPending();
  }
  int call = 0;
};

// A header copied into the queue, then two pieces lent from one buffer: they lie side by side,
// so the batch offers them as one piece at the caller's memory, behind the header. Whatever
// the first call leaves is copied when the batch ends: the caller then writes over its buffer,
// and the rest still goes out as it was.
TEST_F(WSocketSendInPlaceTest, TheBatchOffersTheCallersBytesAndKeepsWhatWasLeft) {
  const std::string header = Pattern(100, 'a');
  for (const int accept : {-1, 0, 50, 100, 1100, 6099}) {
    SCOPED_TRACE(accept);
    std::string body = Pattern(6000, 'A');
    const std::string sent = header + body;
    AcceptFirst(accept);
    calls.clear();
    pieceStarts.clear();
    {
      net::TSendBatch batch(*sock);
      EXPECT_EQ(sock->Send(header.data(), 100), 100);
      EXPECT_EQ(sock->SendInPlace(body.data(), 3000), 3000);
      EXPECT_EQ(sock->SendInPlace(body.data() + 3000, 3000), 3000);
      EXPECT_TRUE(calls.empty()) << "a batch only queues";
      batch.Send();
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (Lengths{100, 6000}));
    EXPECT_EQ(pieceStarts[0][1], body.data()) << "the lent bytes, not a copy";
    body.assign(body.size(), 'X');

    const std::size_t first = accept < 0 ? sent.size() : static_cast<std::size_t>(accept);
    EXPECT_EQ(peer.Read(first), sent.substr(0, first));
    Events expected;
    if (first > 0) expected.push_back("SendData(" + std::to_string(first) + ")");
    if (first < sent.size()) {
      EXPECT_EQ(rec.Take(), expected) << "a short send waits for the write notification";
      expected.clear();
      SendTheRest();
      for (const char* p : pieceStarts.back())
        EXPECT_FALSE(p >= body.data() && p < body.data() + body.size())
            << "the rest goes from the socket's own blocks";
      EXPECT_EQ(peer.Read(sent.size() - first), sent.substr(first));
      expected.push_back("SendData(" + std::to_string(sent.size() - first) + ")");
    } else {
      PumpPending();
    }
    expected.push_back("DataSent(0)");
    EXPECT_EQ(rec.Take(), expected);
  }
}

// A copied Send between two lent pieces goes between them, even when the second lent piece
// follows the first in memory; without GatherSends each block still goes in a call of its own.
TEST_F(WSocketSendInPlaceTest, ACopiedSendBetweenLentPiecesKeepsItsPlace) {
  for (const bool gather : {true, false}) {
    SCOPED_TRACE(gather);
    sock->SetGatherSends(gather);
    TakeAllOffTheWire();
    wire.clear();
    calls.clear();
    std::string lent = Pattern(2000, 'A');
    const std::string copied = Pattern(700, 'a');
    const std::string expected = lent.substr(0, 1000) + copied + lent.substr(1000);
    {
      net::TSendBatch batch(*sock);
      sock->SendInPlace(lent.data(), 1000);
      sock->Send(copied.data(), 700);
      sock->SendInPlace(lent.data() + 1000, 1000);
      batch.Send();
    }
    lent.assign(lent.size(), 'X');
    PumpPending();
    EXPECT_TRUE(wire == expected) << wire;
    if (gather)
      EXPECT_EQ(calls, (std::vector<Lengths>{{1000, 700, 1000}}));
    else
      EXPECT_EQ(calls, (std::vector<Lengths>{{1000}, {700}, {1000}}));
    rec.Clear();
  }
}

// KeepLentBytes inside a batch copies the lent bytes then and there: the caller may use its
// memory again before the batch ends. Outside a batch SendInPlace is Send: a copy, sent at once.
TEST_F(WSocketSendInPlaceTest, TheCallerMayReuseItsMemoryOnceTheBytesAreKept) {
  TakeAllOffTheWire();
  std::string buffer = Pattern(3000, 'A');
  const std::string first = buffer;
  {
    net::TSendBatch batch(*sock);
    sock->SendInPlace(buffer.data(), 3000);
    sock->KeepLentBytes();
    buffer = Pattern(3000, 'a');
    sock->SendInPlace(buffer.data(), 3000);
    batch.Send();
  }
  EXPECT_TRUE(wire == first + buffer);
  ASSERT_EQ(pieceStarts.size(), 1u);
  EXPECT_NE(pieceStarts[0].front(), buffer.data()) << "the kept bytes come first, copied";
  EXPECT_EQ(pieceStarts[0].back(), buffer.data());
  EXPECT_EQ(rec.Take(), (Events{"SendData(6000)"}));

  wire.clear();
  pieceStarts.clear();
  EXPECT_EQ(sock->SendInPlace(buffer.data(), 3000), 3000);
  EXPECT_EQ(rec.Take(), (Events{"SendData(3000)"}));
  ASSERT_EQ(pieceStarts.size(), 1u);
  EXPECT_NE(pieceStarts[0][0], buffer.data());
  EXPECT_TRUE(wire == buffer);
}

// A batch left early (an exception) keeps the lent bytes before the caller's memory goes, and
// the message loop sends them; one whose socket was closed inside it sends nothing.
TEST_F(WSocketSendInPlaceTest, ABatchLeftEarlyOrClosedKeepsOrDropsTheLentBytes) {
  Script([] { return -1; });
  auto buffer = std::make_unique<std::string>(Pattern(5000, 'A'));
  const std::string sent = *buffer;
  try {
    net::TSendBatch batch(*sock);
    sock->SendInPlace(buffer->data(), 5000);
    throw std::runtime_error("left early");
  } catch (const std::runtime_error&) {
  }
  buffer.reset();
  EXPECT_TRUE(calls.empty());
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"SendData(5000)", "DataSent(0)"}));
  EXPECT_EQ(peer.Read(5000), sent);

  buffer = std::make_unique<std::string>(sent);
  {
    net::TSendBatch batch(*sock);
    sock->SendInPlace(buffer->data(), 5000);
    sock->Close();
    batch.Send();
  }
  buffer.reset();
  PumpPending();
  EXPECT_EQ(calls.size(), 1u) << "nothing more was offered";
}

// OnSendData of a call that took part of the lent bytes has them kept and writes over the
// caller's memory: the queue's blocks changed under the running call, and the rest still
// goes once, in order, whether the lent pieces were one block or several small ones.
TEST_F(WSocketSendInPlaceTest, BytesKeptFromInsideTheCallLeaveOnceInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // lent, with a gap after each so none merge
    int accept;
  };
  const std::vector<Case> cases = {
      {"one block, part taken", {6000}, 2500},
      {"small blocks, part taken", {10, 10, 10, 10}, 15},
      {"small blocks, all taken", {10, 10, 10}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer;
    for (std::size_t n : c.pieces) buffer += Pattern(n + 1, 'A');
    std::string sent;
    AcceptFirst(c.accept);
    bool kept = false;
    sock->OnSendData = [&](TCustomWSocket* s, std::int32_t n) {
      rec.Record("SendData(", n, ")");
      if (kept) return;
      kept = true;
      s->KeepLentBytes();
      buffer.assign(buffer.size(), 'X');
    };
    {
      net::TSendBatch batch(*sock);
      std::size_t at = 0;
      for (std::size_t n : c.pieces) {
        sock->SendInPlace(buffer.data() + at, static_cast<std::int32_t>(n));
        sent += buffer.substr(at, n);
        at += n + 1;
      }
      batch.Send();
    }
    ASSERT_TRUE(kept);
    if (static_cast<std::size_t>(c.accept) < sent.size()) SendTheRest();
    PumpPending();
    EXPECT_EQ(peer.Read(sent.size()), sent);
    const Events events = rec.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "DataSent(0)");
    // Nothing sent twice: a probe behind it arrives next.
    Script([] { return -1; });
    sock->SendText("probe");
    EXPECT_EQ(peer.Read(5), "probe");
    rec.Clear();
  }
}

}  // namespace
