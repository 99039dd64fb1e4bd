// 64 MiB through one connection: sent chunk by chunk from OnDataSent, echoed by a peer
// thread and read back from OnDataAvailable, compared byte for byte as it arrives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "net/WSocket.h"
#include "support/Loopback.h"
#include "support/Pump.h"

namespace {

// Both directions of one connection run at once: the main thread pumps messages, whose handlers
// send and receive, while the echo thread reads and writes on its own. The counters and flags are
// touched by the handlers and the main thread alone, so they need no lock. Nothing is sent
// explicitly to begin with; the first OnDataSent after connecting starts the stream. Expected
// bytes are computed from their offset, so no copy of the data is kept.
constexpr std::uint64_t kTotal = 64ull << 20;
constexpr std::size_t kChunk = 60000;  // not a multiple of the block size

char PatternAt(std::uint64_t offset) {
  return static_cast<char>((offset * 2654435761u >> 13) ^ (offset >> 20));
}

TEST(WSocketBulkTest, SixtyFourMiBEchoedByteExact) {
  support::LoopbackListener listener;
  std::thread echo([&] {
    support::LoopbackPeer peer = listener.Accept();
    if (!peer.Valid()) return;
    for (;;) {
      std::string got = peer.Read(65536, std::chrono::milliseconds(60000));
      if (got.empty()) break;
      if (!peer.Write(got)) break;
      if (got.size() < 65536 && peer.SawReset()) break;
    }
  });

  TWSocket sock;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t firstMismatch = ~0ull;
  bool failed = false;
  std::string chunk(kChunk, '\0');
  sock.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t error) { failed = error != 0; };
  // A close counts as a failure when it comes before everything is back, so the test's own Close
  // after a full echo leaves this false.
  sock.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { failed = received < kTotal; };
  sock.OnDataSent = [&](TCustomWSocket* s, std::uint16_t) {
    if (sent >= kTotal) return;
    // The last chunk is short: 1118 chunks of 60000 bytes leave 28864 of the 67108864.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kTotal - sent));
    for (std::size_t i = 0; i < n; ++i) chunk[i] = PatternAt(sent + i);
    if (s->Send(chunk.data(), static_cast<std::int32_t>(n)) != static_cast<std::int32_t>(n))
      failed = true;
    sent += n;
  };
  sock.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    char buf[16384];
    std::int32_t n = s->ReceiveBytes(buf, sizeof buf);
    for (std::int32_t i = 0; i < n; ++i, ++received)
      if (buf[i] != PatternAt(received) && firstMismatch == ~0ull) firstMismatch = received;
  };
  sock.SetAddr("127.0.0.1");
  sock.SetPort(listener.PortText());
  sock.Connect();
  EXPECT_TRUE(support::PumpUntil([&] { return received >= kTotal || failed; },
                                 std::chrono::milliseconds(100000)));
  // Closing has to come before the join: the peer's read then returns empty, which ends the echo
  // loop.
  sock.Close();
  echo.join();

  EXPECT_FALSE(failed);
  EXPECT_EQ(sent, kTotal);
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(firstMismatch, ~0ull) << "first differing byte at offset " << firstMismatch;
  EXPECT_EQ(sock.ReadCount(), 0) << "counted since the last close";
}

}  // namespace
