// Handlers that call back into the socket component or destroy it while it raises their
// event. Run under the address sanitizer, these catch any use of a destroyed component.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/SocketEvents.h"

namespace {

using support::EventRecorder;
using support::LoopbackListener;
using support::LoopbackPeer;
using support::PumpPending;
using support::PumpUntil;
using Events = std::vector<std::string>;

// Lets handlers destroy, close or reconnect the component while one of its events is still being
// raised. The fixture owns the socket through a pointer that handlers reset, so a null pointer
// doubles as the sign that the handler ran. A test installs its handler, starts the action, pumps
// messages until the effect shows, then pumps once more so that late messages or duplicate reports
// can surface. The order of the recorded events is the main thing compared.
class WSocketReentryTest : public ::testing::Test {
 protected:
  // Only this first socket gets the recording handlers; a test that makes another records nothing
  // from it unless it installs them again.
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  void TearDown() override {
    // Members are destroyed in reverse order, so the recorder would go before the socket.
    // Resetting here lets events raised by the destruction still reach a living recorder.
    sock.reset();
    PumpPending();
  }

  void StartConnect(const std::string& port) {
    sock->SetAddr("127.0.0.1");
    sock->SetPort(port);
    sock->Connect();
  }

  // Dropping the events of the connect itself lets each expected list start from an established
  // connection. The check is an EXPECT because gtest's ASSERT macros need a function returning
  // void.
  LoopbackPeer ConnectToListener() {
    LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
    EXPECT_TRUE(peer.Valid());
    rec.Clear();
    return peer;
  }

  // unique_ptr::reset clears the pointer before it deletes the object, so the condition holds once
  // a handler has reset the socket.
  bool PumpUntilGone() {
    return PumpUntil([&] { return sock == nullptr; });
  }

  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
  LoopbackListener listener;
};

TEST_F(WSocketReentryTest, DestroyedInSessionConnected) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    // The handler of the previous pass destroyed its socket, so each pass needs a new one. It has
    // no recording handlers, which is why no state changes are expected below.
    sock = std::make_unique<TWSocket>();
    support::RefusingPort refusing;
    sock->OnSessionConnected = [&](TCustomWSocket*, std::uint16_t error) {
      rec.Record("SessionConnected(", error, ")");
      // The reset stays the last statement: the running closure may go with the component, and its
      // captures with it.
      sock.reset();
    };
    StartConnect(refused ? refusing.PortText() : listener.PortText());
    ASSERT_TRUE(PumpUntilGone());
    PumpPending();
    // A refused connect reports through the same event as a successful one, with the Winsock code
    // 10061 for a refused connection.
    EXPECT_EQ(rec.Take(), (Events{refused ? "SessionConnected(10061)" : "SessionConnected(0)"}));
  }
}

TEST_F(WSocketReentryTest, DestroyedInDataAvailable) {
  LoopbackPeer peer = ConnectToListener();
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    char buf[4];
    rec.Record("Read(", s->ReceiveBytes(buf, sizeof buf), ")");
    sock.reset();
  };
  // The handler reads 4 of these 100 bytes, so 96 are still waiting when the component goes; a
  // loop that carried on would record a second read.
  ASSERT_TRUE(peer.Write(std::string(100, 'x')));
  ASSERT_TRUE(PumpUntilGone());
  PumpPending();
  // The receive loop stops with the component: one read, then the close as destruction
  // does it (no session-closed event).
  EXPECT_EQ(rec.Take(), (Events{"Read(4)", "ChangeState(wsConnected,wsClosed)"}));
  // Destruction must also end the connection itself, which only the other side can confirm.
  EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(WSocketReentryTest, DestroyedInSessionClosed) {
  for (bool peerCloses : {true, false}) {
    SCOPED_TRACE(peerCloses ? "the peer closes" : "Close");
    sock = std::make_unique<TWSocket>();
    support::RecordSocketEvents(*sock, rec);
    LoopbackPeer peer = ConnectToListener();
    // This replaces the recording handler, so it writes the same entry itself before the reset.
    sock->OnSessionClosed = [&](TCustomWSocket*, std::uint16_t error) {
      rec.Record("SessionClosed(", error, ")");
      sock.reset();
    };
    if (peerCloses) {
      peer.Close();
      ASSERT_TRUE(PumpUntilGone());
      PumpPending();
      // The close notification reports before it closes; the destruction closes instead,
      // without a second report.
      EXPECT_EQ(rec.Take(), (Events{"SessionClosed(0)", "ChangeState(wsConnected,wsClosed)"}));
    } else {
      // Close raises its events before it returns, so the pointer is already null without any
      // pumping. Here the state change comes first, the reverse of the order when the peer closes.
      sock->Close();
      EXPECT_EQ(sock, nullptr);
      EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
    }
  }
}

TEST_F(WSocketReentryTest, DestroyedInDataSent) {
  LoopbackPeer peer = ConnectToListener();
  sock->OnDataSent = [&](TCustomWSocket*, std::uint16_t error) {
    rec.Record("DataSent(", error, ")");
    sock.reset();
  };
  sock->SendText("ping");
  ASSERT_TRUE(PumpUntilGone());
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)", "ChangeState(wsConnected,wsClosed)"}));
  // The bytes had left the component by the time DataSent was raised, so destroying it there loses
  // none of them.
  EXPECT_EQ(peer.ReadToEnd(), "ping");
}

TEST_F(WSocketReentryTest, DestroyedInDnsLookupDone) {
  for (const char* host : {"10.0.0.1", "localhost", ""}) {
    SCOPED_TRACE(host);
    sock = std::make_unique<TWSocket>();
    sock->OnError = [&](TCustomWSocket*) { rec.Add("Error"); };
    sock->OnDnsLookupDone = [&](TCustomWSocket*, std::uint16_t error) {
      rec.Record("DnsLookupDone(", error, ")");
      sock.reset();
    };
    sock->DnsLookup(host);
    ASSERT_TRUE(PumpUntilGone());
    PumpPending();
    // The address and the name both finish with 0. An empty host raises OnError first and still
    // reports completion, with 10022, the Winsock code for an invalid argument.
    if (*host == '\0') {
      EXPECT_EQ(rec.Take(), (Events{"Error", "DnsLookupDone(10022)"}));
    } else {
      EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
    }
  }
}

TEST_F(WSocketReentryTest, DestroyedInErrorOrStateChangeDuringConnect) {
  // OnError of a refused Connect, and OnChangeState of each state Connect sets.
  for (int when = 0; when < 3; ++when) {
    SCOPED_TRACE(when);
    sock = std::make_unique<TWSocket>();
    if (when == 0) {
      sock->OnError = [&](TCustomWSocket*) { sock.reset(); };
      sock->SetAddr("127.0.0.1");  // no port: refused
    } else {
      // Pass 1 destroys the component on reaching wsOpened, pass 2 one step later on wsConnecting.
      const TSocketState target = when == 1 ? wsOpened : wsConnecting;
      // The target is captured by value because Connect runs after the block that declares it has
      // ended.
      sock->OnChangeState = [&, target](TCustomWSocket*, TSocketState, TSocketState state) {
        if (state == target) sock.reset();
      };
      sock->SetAddr("127.0.0.1");
      sock->SetPort(listener.PortText());
    }
    sock->Connect();
    // All three events are raised inside Connect, so it has to return through a component that no
    // longer exists.
    EXPECT_EQ(sock, nullptr);
    PumpPending();
  }
}

TEST_F(WSocketReentryTest, DestroyedInBgException) {
  sock->OnSessionConnected = [&](TCustomWSocket*, std::uint16_t) {
    throw std::runtime_error("handler failed");
  };
  // An exception escaping a handler run from the message loop arrives here, so the component is
  // destroyed while that exception is being dealt with.
  sock->OnBgException = [&](TCustomWSocket*, const std::exception& e, bool&) {
    rec.Record("BgException(", e.what(), ")");
    sock.reset();
  };
  StartConnect(listener.PortText());
  ASSERT_TRUE(PumpUntilGone());
  PumpPending();
  // The recorder also holds the state changes of the connect, so single entries are looked up
  // instead of comparing the whole list.
  EXPECT_TRUE(rec.Has("BgException(handler failed)"));
  EXPECT_FALSE(rec.Has("SessionClosed(0)"));
}

TEST_F(WSocketReentryTest, CloseInDataAvailableReportsOnce) {
  LoopbackPeer peer = ConnectToListener();
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    rec.Add("DataAvailable");
    s->Close();
  };
  // The handler closes without reading, so unread data and the peer's own close can both be
  // outstanding; neither may cause another event.
  ASSERT_TRUE(peer.Write(std::string(5000, 'x')));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("SessionClosed(0)"); }));
  PumpPending();
  EXPECT_EQ(rec.Take(),
            (Events{"DataAvailable", "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
}

TEST_F(WSocketReentryTest, CloseInSessionConnectedAfterARefusal) {
  support::RefusingPort refusing;
  sock->OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t error) {
    rec.Record("SessionConnected(", error, ")");
    s->Close();
  };
  StartConnect(refusing.PortText());
  // This drops the state changes raised inside Connect; the refusal is only delivered by the
  // pumping that follows.
  rec.Clear();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("SessionClosed(0)"); }));
  PumpPending();
  // Even a refused connect passes through wsConnected before its error is reported, so the Close
  // in the handler starts from that state.
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnecting,wsConnected)", "SessionConnected(10061)",
                                "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
}

// A handler that connects again from the OnSessionClosed of a Close gets a working
// connection: the end of the old close must not reset the new one.
TEST_F(WSocketReentryTest, ReconnectInSessionClosed) {
  LoopbackPeer first = ConnectToListener();
  bool again = true;
  sock->OnSessionClosed = [&](TCustomWSocket* s, std::uint16_t error) {
    rec.Record("SessionClosed(", error, ")");
    if (!again) return;
    // Cleared before connecting, so that the Close at the end of the test is reported without
    // starting a third connection.
    again = false;
    s->SetAddr("127.0.0.1");
    s->SetPort(listener.PortText());
    s->Connect();
  };
  sock->Close();
  // The handler's Connect runs nested inside Close, so its two state changes are already recorded
  // when Close returns.
  EXPECT_EQ(rec.Take(),
            (Events{"ChangeState(wsConnected,wsClosed)", "SessionClosed(0)",
                    "ChangeState(wsClosed,wsOpened)", "ChangeState(wsOpened,wsConnecting)"}));
  // A new connection raises DataSent(0) after SessionConnected although nothing was sent, which
  // makes it the last event to wait for.
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("DataSent(0)"); }));
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnecting,wsConnected)", "SessionConnected(0)",
                                "DataSent(0)"}));
  LoopbackPeer second = listener.Accept();
  ASSERT_TRUE(second.Valid());
  sock->SendText("still here");
  EXPECT_EQ(second.Read(10), "still here");
  // The new connection's own close is reported in its turn.
  PumpPending();
  // The send above raised events of its own, which would otherwise precede the close in the list.
  rec.Clear();
  sock->Close();
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
}

// The same from the state change of a close: the old connection's close is still
// reported once, and the new one's later.
TEST_F(WSocketReentryTest, ReconnectInStateChangeOfAClose) {
  LoopbackPeer first = ConnectToListener();
  bool again = true;
  sock->OnChangeState = [&](TCustomWSocket* s, TSocketState from, TSocketState to) {
    rec.Record("ChangeState(", support::SocketStateName(from), ",", support::SocketStateName(to),
               ")");
    if (to != wsClosed || !again) return;
    again = false;
    s->SetAddr("127.0.0.1");
    s->SetPort(listener.PortText());
    s->Connect();
  };
  sock->Close();
  // The old close resumes once the handler returns, so its SessionClosed comes after the new
  // connection has reached wsConnecting.
  EXPECT_EQ(rec.Take(),
            (Events{"ChangeState(wsConnected,wsClosed)", "ChangeState(wsClosed,wsOpened)",
                    "ChangeState(wsOpened,wsConnecting)", "SessionClosed(0)"}));
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("DataSent(0)"); }));
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnecting,wsConnected)", "SessionConnected(0)",
                                "DataSent(0)"}));
  sock->Close();
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
}

// Bytes sent from an OnSendData handler go out behind those being sent, in order.
TEST_F(WSocketReentryTest, SendFromSendDataKeepsTheOrder) {
  LoopbackPeer peer = ConnectToListener();
  int extra = 3;
  sock->OnSendData = [&](TCustomWSocket* s, std::int32_t) {
    // The decrement comes first, so three calls send '2', '1' and '0'; after that the handler
    // sends nothing. The peer must read 3000 + 3 = 3003 bytes ending in "210".
    if (extra > 0) s->SendText(std::string(1, static_cast<char>('0' + --extra)));
  };
  const std::string first(3000, 'a');
  sock->SendText(first);
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("DataSent(0)"); }));
  EXPECT_EQ(peer.Read(3003), first + "210");
}

}  // namespace
