#pragma once
// A connected TWSocket whose gathering sends go through a scripted library: what each call is
// offered (lengths and where the pieces lie), how much of it is taken, and the socket's
// events, OnSendData included.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace support {

using Lengths = std::vector<std::uint32_t>;

class GatherSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sock->SetGatherSends(true);
    support::RecordSocketEvents(*sock, rec);
    sock->OnSendData = [this](TCustomWSocket*, std::int32_t n) { rec.Record("SendData(", n, ")"); };
    peer = support::ConnectLoopback(*sock, listener);
    ASSERT_TRUE(peer.Valid());
    rec.Clear();
  }
  void TearDown() override {
    sock.reset();
    PumpPending();
  }

  // Accept is how many bytes the next call takes (through the real library); -1: all.
  void Script(std::function<int()> Accept) {
    library.GatherSend = [this, Accept](platform::SOCKET s, const platform::WSABUF* b, int count,
                                        int flags) {
      Record(b, count);
      int take = Accept();
      if (take < 0) return library.RealWSASend(s, b, count, flags);
      // Cut the offer down to the accepted count, then send that for real.
      std::vector<platform::WSABUF> cut;
      for (int i = 0; i < count && take > 0; ++i) {
        const auto len = std::min<std::uint32_t>(b[i].len, static_cast<std::uint32_t>(take));
        cut.push_back({len, b[i].buf});
        take -= static_cast<int>(len);
      }
      return library.RealWSASend(s, cut.data(), static_cast<int>(cut.size()), flags);
    };
  }

  // Every call is taken whole but kept off the wire (the peer does not read here): the lengths
  // of its pieces go to calls, its bytes to wire.
  void TakeAllOffTheWire() {
    library.GatherSend = [this](platform::SOCKET, const platform::WSABUF* b, int count, int) {
      Record(b, count);
      int total = 0;
      for (int i = 0; i < count; ++i) {
        wire.append(b[i].buf, b[i].len);
        total += static_cast<int>(b[i].len);
      }
      return total;
    };
  }

  // The library's write notification for the component's socket, as after a short send.
  void NotifyWritable() {
    ASSERT_TRUE(library.PostSelectEvent(library.Opened().back(), platform::FD_WRITE));
  }

  // One call's offer: the lengths of its pieces, and where each starts.
  void Record(const platform::WSABUF* b, int count) {
    Lengths lengths;
    std::vector<const char*> starts;
    for (int i = 0; i < count; ++i) {
      lengths.push_back(b[i].len);
      starts.push_back(b[i].buf);
    }
    calls.push_back(lengths);
    pieceStarts.push_back(starts);
  }

  ScriptedSocketLibrary library;
  ScopedSocketLibrary scoped{library};
  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
  LoopbackListener listener;
  LoopbackPeer peer;
  std::vector<Lengths> calls;
  std::vector<std::vector<const char*>> pieceStarts;
  std::string wire;
};

}  // namespace support
