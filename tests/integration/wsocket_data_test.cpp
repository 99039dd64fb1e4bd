// The socket component's data path: the send queue and its blocks, partial and refused
// sends, OnDataSent, the receive loop and the reads of its handler.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "platform/MessageQueue.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::EventRecorder;
using support::LoopbackListener;
using support::LoopbackPeer;
using support::PumpPending;
using support::PumpUntil;
using support::ScopedSocketLibrary;
using support::ScriptedSocketLibrary;
using Events = std::vector<std::string>;

std::string Pattern(std::size_t n, std::size_t offset = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (offset + i) % 23);
  return s;
}

class WSocketDataTest : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  void TearDown() override {
    sock.reset();
    PumpPending();
  }

  LoopbackPeer ConnectToListener() {
    LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
    EXPECT_TRUE(peer.Valid());
    rec.Clear();
    return peer;
  }

  // The component's socket as the library knows it.
  platform::SOCKET Handle() const { return library.Opened().back(); }
  // Records the length each send offers; while Blocked, the library takes none of it.
  void RecordOffers() {
    library.Send = [this](platform::SOCKET s, const char* buf, int len, int flags) {
      offers.push_back(len);
      if (blocked) return library.Fail(platform::WSAEWOULDBLOCK);
      return library.RealSend(s, buf, len, flags);
    };
  }

  ScriptedSocketLibrary library;
  ScopedSocketLibrary scoped{library};
  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  std::vector<int> offers;
  bool blocked = false;
  EventRecorder rec;
  LoopbackListener listener;
};

// Queued bytes fill blocks of 1460 bytes, and a send offers the library one block at a time:
// 4000 bytes go as 1460, 1460 and 1080, and bytes queued later top the last block up.
TEST_F(WSocketDataTest, QueuedBytesFillBlocksOfBlockSize) {
  LoopbackPeer peer = ConnectToListener();
  RecordOffers();
  blocked = true;
  const std::string data = Pattern(4100);
  EXPECT_EQ(sock->Send(data.data(), 4000), 4000);
  EXPECT_EQ(sock->Send(data.data() + 4000, 100), 100);  // tops up the last block
  EXPECT_EQ(sock->Send(data.data(), 0), 0);
  EXPECT_EQ(sock->Send(data.data(), -5), 0);
  PumpPending();
  EXPECT_TRUE(rec.Empty());
  blocked = false;
  offers.clear();
  ASSERT_TRUE(library.PostSelectEvent(Handle(), platform::FD_WRITE));
  PumpPending();
  EXPECT_EQ(offers, (std::vector<int>{1460, 1460, 1180}));
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  EXPECT_EQ(peer.Read(4100), data);
}

// The library takes 1000 of the first 1460 bytes, then would block: the rest waits in
// place for the next write notification, and new bytes go behind the written ones.
TEST_F(WSocketDataTest, PartialSendResumesOnTheNextWriteNotification) {
  LoopbackPeer peer = ConnectToListener();
  int call = 0;
  library.Send = [&](platform::SOCKET s, const char* buf, int len, int flags) {
    offers.push_back(len);
    ++call;
    if (call == 1) return library.RealSend(s, buf, std::min(len, 1000), flags);
    if (call == 2) return library.Fail(platform::WSAEWOULDBLOCK);
    return library.RealSend(s, buf, len, flags);
  };
  const std::string data = Pattern(4100);
  EXPECT_EQ(sock->Send(data.data(), 4000), 4000);
  EXPECT_EQ(sock->Send(data.data() + 4000, 100), 100);
  EXPECT_EQ(offers, (std::vector<int>{1460, 460})) << "nothing tried again before the notification";
  PumpPending();
  EXPECT_TRUE(rec.Empty()) << "nothing is sent and nothing reported before the notification";

  ASSERT_TRUE(library.PostSelectEvent(Handle(), platform::FD_WRITE));
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  // The first block's rest, then the others as they were filled.
  EXPECT_EQ(offers, (std::vector<int>{1460, 460, 460, 1460, 1180}));
  EXPECT_EQ(peer.Read(4100), data);
  // Emptied blocks are gone: the next bytes go alone.
  offers.clear();
  EXPECT_EQ(sock->SendText("next"), 4);
  EXPECT_EQ(offers, (std::vector<int>{4}));
  EXPECT_EQ(peer.Read(4), "next");
}

TEST_F(WSocketDataTest, DataSentComesFromTheMessageLoopNeverFromInsideSend) {
  LoopbackPeer peer = ConnectToListener();
  EXPECT_EQ(sock->SendText("hello"), 5);
  EXPECT_TRUE(rec.Empty());
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  EXPECT_EQ(peer.Read(5), "hello");
  EXPECT_EQ(sock->SendText(""), 0);
  EXPECT_TRUE(rec.Empty());
}

// Send of 0 bytes still pushes what is queued and, once the queue is empty, announces it.
TEST_F(WSocketDataTest, SendOfZeroBytesPushesTheQueue) {
  LoopbackPeer peer = ConnectToListener();
  bool blocked = true;
  library.Send = [&](platform::SOCKET s, const char* buf, int len, int flags) {
    if (blocked) return library.Fail(platform::WSAEWOULDBLOCK);
    return library.RealSend(s, buf, len, flags);
  };
  EXPECT_EQ(sock->SendText("abc"), 3);
  PumpPending();
  EXPECT_TRUE(rec.Empty());
  blocked = false;
  EXPECT_EQ(sock->Send(nullptr, 0), 0);
  EXPECT_TRUE(rec.Empty());
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  EXPECT_EQ(peer.Read(3), "abc");
}

TEST_F(WSocketDataTest, SendWhileNotConnected) {
  const std::string text = "Error 10057 in function Send\r\n" + WinsockErrorText(10057);
  EXPECT_EQ(sock->SendText("x"), -1);
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsClosed,wsClosed)", "Error(10057)"}));

  // While connecting: the socket is closed at once, with a session-closed report.
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->Connect();
  rec.Clear();
  EXPECT_EQ(sock->SendText("x"), -1);
  EXPECT_EQ(rec.Take(),
            (Events{"SessionClosed(10057)", "ChangeState(wsConnecting,wsClosed)", "Error(10057)"}));
  EXPECT_EQ(library.OpenCount(), 0) << "the socket is closed at once";
  PumpPending();
  EXPECT_TRUE(rec.Empty());

  sock->OnError = nullptr;
  try {
    sock->SendText("x");
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.what(), text);
  }
}

// Errors that end the connection give one session-closed event carrying the error,
// after the socket went to wsClosed; nothing is announced afterwards.
TEST_F(WSocketDataTest, SendFailuresThatEndTheConnection) {
  for (int error : {platform::WSAECONNRESET, platform::WSAECONNABORTED, platform::WSAENOTCONN,
                    platform::WSAEINVAL, platform::WSAENOTSOCK}) {
    SCOPED_TRACE(error);
    library.Send = nullptr;
    LoopbackPeer peer = ConnectToListener();
    library.Send = [&](platform::SOCKET, const char*, int, int) { return library.Fail(error); };
    EXPECT_EQ(sock->SendText("data"), 4);
    PumpPending();
    EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)",
                                  "SessionClosed(" + std::to_string(error) + ")"}));
    EXPECT_EQ(sock->State(), wsClosed);
  }
}

TEST_F(WSocketDataTest, OtherSendFailuresAreReportedAndKeepTheBytes) {
  LoopbackPeer peer = ConnectToListener();
  library.Send = [&](platform::SOCKET, const char*, int, int) {
    return library.Fail(platform::WSAENOBUFS);
  };
  EXPECT_EQ(sock->SendText("kept"), 4);
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"Error(10055)"}));
  EXPECT_EQ(sock->State(), wsConnected);
  library.Send = nullptr;
  ASSERT_TRUE(library.PostSelectEvent(Handle(), platform::FD_WRITE));
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
  EXPECT_EQ(peer.Read(4), "kept");
}

TEST_F(WSocketDataTest, WithoutAHandlerBytesAreDrainedIn1024ByteReads) {
  LoopbackPeer peer = ConnectToListener();
  std::vector<int> asked;
  int drained = 0;
  library.Recv = [&](platform::SOCKET s, char* buf, int len, int flags) {
    asked.push_back(len);
    int n = library.RealRecv(s, buf, len, flags);
    if (n > 0) drained += n;
    return n;
  };
  ASSERT_TRUE(peer.Write(Pattern(3000)));
  ASSERT_TRUE(PumpUntil([&] { return drained == 3000; }));
  for (int len : asked) EXPECT_EQ(len, 1024);
  EXPECT_GE(asked.size(), 3u);
  EXPECT_EQ(sock->ReadCount(), 0);
  EXPECT_EQ(sock->State(), wsConnected);
}

// With wsoNoReceiveLoop each read notification raises OnDataAvailable once; without it,
// one notification keeps raising it while bytes are pending.
TEST_F(WSocketDataTest, ReceiveLoopAndNoReceiveLoop) {
  for (bool noLoop : {false, true}) {
    SCOPED_TRACE(noLoop ? "wsoNoReceiveLoop" : "receive loop");
    LoopbackPeer peer = ConnectToListener();
    sock->SetComponentOptions(noLoop ? TWSocketOptions{wsoNoReceiveLoop} : TWSocketOptions{});
    int calls = 0;
    std::string got;
    sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
      ++calls;
      char buf[10];
      int n = s->ReceiveBytes(buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    };
    ASSERT_TRUE(peer.Write(Pattern(100)));
    // One message at a time, counting the handler's calls per message.
    std::vector<int> perMessage;
    ASSERT_TRUE(PumpUntil([&] {
      platform::MSG msg;
      while (platform::PeekMessage(msg)) {
        int before = calls;
        platform::DispatchMessage(msg);
        if (calls > before) perMessage.push_back(calls - before);
      }
      return got.size() == 100;
    }));
    EXPECT_EQ(got, Pattern(100));
    EXPECT_EQ(sock->ReadCount(), 100);
    if (noLoop) {
      EXPECT_EQ(perMessage, std::vector<int>(10, 1));
    } else {
      EXPECT_EQ(perMessage, std::vector<int>{10});
    }
    sock->OnDataAvailable = nullptr;
    sock->Close();
  }
}

// The close notification loops until nothing is pending, even with wsoNoReceiveLoop; a
// handler that reads nothing does not keep the loop running, nor the close from being
// reported.
TEST_F(WSocketDataTest, CloseNotificationDeliversEverythingPending) {
  LoopbackPeer peer = ConnectToListener();
  sock->SetComponentOptions({wsoNoReceiveLoop});
  int calls = 0;
  std::string got;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    ++calls;
    char buf[10];
    int n = s->ReceiveBytes(buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  };
  ASSERT_TRUE(peer.Write(Pattern(100)));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsClosed; }));
  EXPECT_EQ(got, Pattern(100));
  EXPECT_GE(calls, 10);
  const Events seen = rec.Take();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "SessionClosed(0)"), 1) << seen.size();

  // A handler that never reads: it is offered the data, and the close still comes.
  LoopbackPeer second = ConnectToListener();
  int idleCalls = 0;
  sock->OnDataAvailable = [&](TCustomWSocket*, std::uint16_t) { ++idleCalls; };
  ASSERT_TRUE(second.Write(Pattern(100)));
  second.Close();
  ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsClosed; }));
  EXPECT_GE(idleCalls, 1);
  EXPECT_LE(idleCalls, 2);
}

TEST_F(WSocketDataTest, ReceiveTextAsksForWhatIsPending) {
  std::vector<int> asked;
  library.Recv = [&](platform::SOCKET s, char* buf, int len, int flags) {
    asked.push_back(len);
    return library.RealRecv(s, buf, len, flags);
  };
  // No socket: the pending count fails (reported), nothing is received.
  EXPECT_EQ(sock->ReceiveText(), "");
  EXPECT_EQ(rec.Take(), (Events{"Error(10038)"}));
  EXPECT_TRUE(asked.empty());

  // Nothing pending: 255 bytes are asked for; none are there.
  LoopbackPeer peer = ConnectToListener();
  EXPECT_EQ(sock->ReceiveText(), "");
  EXPECT_EQ(asked, std::vector<int>{255});
  EXPECT_EQ(sock->LastError(), platform::WSAEWOULDBLOCK);

  // Pending bytes: exactly their count.
  asked.clear();
  std::string got;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { got += s->ReceiveText(); };
  ASSERT_TRUE(peer.Write("twelve bytes"));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 12; }));
  EXPECT_EQ(got, "twelve bytes");
  EXPECT_EQ(asked.front(), 12);
}

TEST_F(WSocketDataTest, ExceptionInDataAvailableEndsThatLoopOnly) {
  LoopbackPeer peer = ConnectToListener();
  int calls = 0;
  std::string got;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    ++calls;
    char buf[10];
    int n = s->ReceiveBytes(buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (calls == 1) throw std::runtime_error("handler failed");
  };
  ASSERT_TRUE(peer.Write(Pattern(100)));
  std::vector<int> perMessage;
  ASSERT_TRUE(PumpUntil([&] {
    platform::MSG msg;
    while (platform::PeekMessage(msg)) {
      int before = calls;
      platform::DispatchMessage(msg);
      if (calls > before) perMessage.push_back(calls - before);
    }
    return got.size() == 100;
  }));
  // The failing pass ends its loop; the next read notification carries on.
  EXPECT_EQ(perMessage, (std::vector<int>{1, 9}));
  EXPECT_EQ(got, Pattern(100));
  EXPECT_TRUE(rec.Empty()) << "not reported, no background exception, no close";
  EXPECT_EQ(sock->State(), wsConnected);
}

TEST_F(WSocketDataTest, ReceiveBytesAfterThePeerClosed) {
  LoopbackPeer peer = ConnectToListener();
  std::vector<std::string> reads;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    s->SetLastError(777);
    char buf[16];
    int n = s->ReceiveBytes(buf, sizeof buf);
    reads.push_back(std::to_string(n) + "/" + std::to_string(s->LastError()));
  };
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("SessionClosed(0)"); }));
  EXPECT_EQ(reads, std::vector<std::string>{"0/777"});
  EXPECT_EQ(sock->ReadCount(), 0);
}

TEST_F(WSocketDataTest, SendFlags) {
  EXPECT_EQ(sock->SendFlags(), wsSendNormal);
  sock->SetSendFlags(wsSendUrgent);
  EXPECT_EQ(sock->SendFlags(), wsSendUrgent);
  sock->SetSendFlags(static_cast<TSocketSendFlags>(7));
  EXPECT_EQ(rec.Take(), (Events{"Error(0)"}));
  EXPECT_EQ(sock->SendFlags(), wsSendUrgent);
  sock->OnError = nullptr;
  try {
    sock->SetSendFlags(static_cast<TSocketSendFlags>(2));
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Invalid SendFlags");
  }
}

}  // namespace
