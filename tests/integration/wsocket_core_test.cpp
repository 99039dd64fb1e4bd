// The socket component's core against real loopback sockets: connecting, closing, the
// notifications and their stale forms, error reports, exceptions from handlers, the
// message pump and the component's life.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "platform/MessagePump.h"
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

// Runs a component against a loopback listener through a scriptable library, which can post
// notifications or fail chosen calls and pass others to the real ones. RecordSocketEvents turns
// the component's events into strings in rec, and tests compare what Take returns with the exact
// expected order. Many tests connect, clear the record, provoke something and then pump the
// message queue, because connect results and the peer's actions arrive as messages. Assigning a
// handler on sock replaces the one set before it, so a test that does so records by hand whatever
// it still wants to see.
class WSocketCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  // The component has to go before the fixture's members do: destroying a connected one still
  // raises a state change, and rec, declared after sock, would already be destroyed if this were
  // left to the member destructors. Pumping afterwards clears messages still queued for it, so
  // they do not reach the next test.
  void TearDown() override {
    sock.reset();
    PumpPending();
  }

  // The message of the ESocketException that F throws; "" when it throws none.
  template <typename F>
  static std::string FailureOf(F f) {
    try {
      f();
    } catch (const ESocketException& e) {
      return e.what();
    }
    return "";
  }

  // Clears the record once connected, so a test sees just what happens afterwards. A test
  // interested in the events of connecting itself has to call ConnectLoopback directly.
  LoopbackPeer ConnectToListener() {
    LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
    EXPECT_TRUE(peer.Valid());
    rec.Clear();
    return peer;
  }

  bool PumpUntilEvent(const std::string& event) {
    return PumpUntil([&] { return rec.Has(event); });
  }

  // The component's socket as the library knows it (the last one opened).
  platform::SOCKET Handle() const {
    return library.Opened().empty() ? platform::INVALID_SOCKET : library.Opened().back();
  }
  // Dispatches the next message only: a notification posted ahead of the library's own.
  static void DispatchNext() {
    platform::MSG msg;
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(platform::PeekMessage(msg));
    platform::DispatchMessage(msg);
  }

  // The order of these members matters: the script must exist before it is installed by scoped,
  // and both must be in place before the component is created.
  ScriptedSocketLibrary library;
  ScopedSocketLibrary scoped{library};
  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
  LoopbackListener listener;
};

TEST_F(WSocketCoreTest, RefusedConnection) {
  support::RefusingPort refusing;
  sock->SetAddr("127.0.0.1");
  sock->SetPort(refusing.PortText());
  sock->Connect();
  // Connect returns with the attempt still under way. The outcome, good or bad, comes later
  // through the message queue.
  EXPECT_EQ(rec.Take(),
            (Events{"ChangeState(wsClosed,wsOpened)", "ChangeState(wsOpened,wsConnecting)"}));
  ASSERT_TRUE(PumpUntilEvent("SessionClosed(0)"));
  PumpPending();
  // A refusal also passes through wsConnected: the error is carried by SessionConnected, and the
  // close that follows reports 0. A handler therefore has to look at the error argument and not
  // rely on the state.
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnecting,wsConnected)", "SessionConnected(10061)",
                                "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
  EXPECT_EQ(sock->State(), wsClosed);
  EXPECT_EQ(library.Opened().size(), 1u);
  EXPECT_EQ(library.OpenCount(), 0) << "the refused socket is closed";
}

TEST_F(WSocketCoreTest, ConnectAndOrderlyClose) {
  LoopbackPeer peer = ConnectToListener();
  EXPECT_EQ(sock->PeerAddr(), "127.0.0.1");
  EXPECT_EQ(sock->PeerPort(), listener.PortText());
  sock->Close();
  // Nothing is pumped here, so both events come from inside Close. The state changes before the
  // session-closed report; when the peer closes, the two come the other way round.
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_EQ(sock->PeerAddr(), "error");
  EXPECT_EQ(sock->PeerPort(), "error");
}

TEST_F(WSocketCoreTest, ConnectIsRefusedWithoutSettings) {
  // The port is checked before the address, which is why the first case, with neither written,
  // complains about the port. The messages that begin with a small \"connect:\" come from settings
  // that are present but cannot be resolved.
  struct Case {
    const char* Name;
    std::function<void(TCustomWSocket&)> Setup;
    std::string Message;
  } cases[] = {
      {"nothing written", [](TCustomWSocket&) {}, "Connect: No Port Specified"},
      {"no address", [](TCustomWSocket& s) { s.SetPort("80"); },
       "Connect: No IP Address Specified"},
      {"empty address",
       [](TCustomWSocket& s) {
         s.SetPort("80");
         s.SetAddr("10.0.0.1");
         // Writing an empty address withdraws the earlier one; Connect must not fall back on
         // 10.0.0.1.
         s.SetAddr("");
       },
       "Connect: No IP Address Specified"},
      {"blank protocol",
       [](TCustomWSocket& s) {
         s.SetPort("80");
         s.SetAddr("127.0.0.1");
         // A protocol made of spaces counts as none at all.
         s.SetProto("  ");
       },
       "Connect: No Protocol Specified"},
      {"unknown service",
       [](TCustomWSocket& s) {
         s.SetPort("nosuchservice");
         s.SetAddr("127.0.0.1");
       },
       "connect: WSocketResolvePort: Cannot convert port 'nosuchservice', Error #11004"},
      {"unknown protocol",
       [](TCustomWSocket& s) {
         s.SetPort("80");
         s.SetAddr("127.0.0.1");
         s.SetProto("nosuchproto");
       },
       "connect: WSocketResolveProto: Cannot convert protocol 'nosuchproto', Error #11004"},
      {"bad dotted address",
       [](TCustomWSocket& s) {
         s.SetPort("80");
         s.SetAddr("09.1.1.1");
       },
       "connect: WSocketResolveHost: '09.1.1.1' Invalid IP address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without an OnError handler: the exception with the text.
    {
      TWSocket s;
      c.Setup(s);
      EXPECT_EQ(FailureOf([&] { s.Connect(); }), c.Message);
      EXPECT_EQ(s.State(), wsClosed);
    }
    // With one: OnError only, with the refusal's own error number in LastError; state and
    // events untouched.
    {
      TWSocket s;
      EventRecorder r;
      support::RecordSocketEvents(s, r);
      c.Setup(s);
      // A marker that Connect has to overwrite. Without it, the comparison below would hold for
      // whatever number was left in LastError, since the expected event is built from that same
      // value.
      s.SetLastError(1234);
      s.Connect();
      EXPECT_NE(s.LastError(), 1234);
      EXPECT_NE(s.LastError(), 0);
      EXPECT_EQ(r.Take(), (Events{"Error(" + std::to_string(s.LastError()) + ")"}));
      EXPECT_EQ(s.State(), wsClosed);
    }
  }
}

TEST_F(WSocketCoreTest, AfterACloseAddrAndPortMustBeWrittenAgain) {
  LoopbackPeer peer = ConnectToListener();
  sock->Close();
  rec.Clear();
  EXPECT_EQ(sock->Port(), listener.PortText());  // still reads the old text
  EXPECT_EQ(sock->Addr(), "127.0.0.1");
  // With no OnError handler a refusal is thrown, which lets the test compare its text. The two
  // failures then show that port and address have to be written separately: writing the port
  // merely moves the complaint on to the address.
  sock->OnError = nullptr;
  EXPECT_EQ(FailureOf([&] { sock->Connect(); }), "Connect: No Port Specified");
  sock->SetPort(listener.PortText());
  EXPECT_EQ(FailureOf([&] { sock->Connect(); }), "Connect: No IP Address Specified");
  sock->SetAddr("127.0.0.1");
  sock->Connect();
  ASSERT_TRUE(PumpUntilEvent("SessionConnected(0)"));
}

TEST_F(WSocketCoreTest, ConnectWhileConnectedIsRefused) {
  LoopbackPeer peer = ConnectToListener();
  sock->Connect();
  // Unlike the refusals for missing settings, this one is reported with error 0, and the existing
  // connection stays as it is.
  EXPECT_EQ(rec.Take(), (Events{"Error(0)"}));
  sock->OnError = nullptr;
  EXPECT_EQ(FailureOf([&] { sock->Connect(); }), "Connect: Socket already in use");
  EXPECT_EQ(sock->State(), wsConnected);
  EXPECT_EQ(library.Opened().size(), 1u) << "no second socket";
  EXPECT_EQ(library.OpenCount(), 1);
  // The connection is the one it was: its bytes still arrive.
  std::string got;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { got += s->ReceiveText(); };
  ASSERT_TRUE(peer.Write("still"));
  ASSERT_TRUE(PumpUntil([&] { return got == "still"; }));
}

TEST_F(WSocketCoreTest, CloseWithoutConnectionDoesNothing) {
  sock->Close();
  sock->Abort();
  EXPECT_TRUE(rec.Empty());
  LoopbackPeer peer = ConnectToListener();
  sock->Close();
  rec.Clear();
  sock->Close();
  sock->Abort();
  EXPECT_TRUE(rec.Empty());
}

TEST_F(WSocketCoreTest, PeerCloseDeliversBufferedDataFirstAndReportsOnce) {
  LoopbackPeer peer = ConnectToListener();
  std::string received;
  sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
    std::string text = s->ReceiveText();
    // The handler can also be raised when there is nothing left to read, so empty texts are left
    // out to keep the expected list exact.
    if (!text.empty()) rec.Record("Data(", text, ")");
  };
  ASSERT_TRUE(peer.Write("hello"));
  peer.Close();
  ASSERT_TRUE(PumpUntilEvent("SessionClosed(0)"));
  PumpPending();
  // The peer's close is reported before the state changes, so a handler of this event still finds
  // the component in its old state.
  EXPECT_EQ(rec.Take(),
            (Events{"Data(hello)", "SessionClosed(0)", "ChangeState(wsConnected,wsClosed)"}));
  EXPECT_EQ(sock->State(), wsClosed);
}

TEST_F(WSocketCoreTest, PeerResetIsReportedWithItsError) {
  LoopbackPeer peer = ConnectToListener();
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvent("SessionClosed(10054)"));
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"SessionClosed(10054)", "ChangeState(wsConnected,wsClosed)"}));
}

// A notification the library posts ahead of the connect's own (posted as the connect starts).
TEST_F(WSocketCoreTest, CloseNotificationWhileConnectingIsIgnored) {
  library.Connect = [&](platform::SOCKET s, const sockaddr* name, int len) {
    // Posting before the real connect puts this notification at the front of the queue, ahead of
    // the connect's own.
    library.PostSelectEvent(s, platform::FD_CLOSE);
    return library.RealConnect(s, name, len);
  };
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->Connect();
  ASSERT_EQ(sock->State(), wsConnecting);
  rec.Clear();
  DispatchNext();
  EXPECT_TRUE(rec.Empty());
  EXPECT_EQ(sock->State(), wsConnecting);
  ASSERT_TRUE(PumpUntilEvent("SessionConnected(0)"));
  EXPECT_EQ(sock->State(), wsConnected);
}

TEST_F(WSocketCoreTest, NotificationsForAnEarlierSocketAreIgnored) {
  LoopbackPeer first = ConnectToListener();
  const platform::SOCKET old = Handle();
  sock->Close();
  LoopbackPeer second = ConnectToListener();
  const platform::SOCKET current = Handle();
  // If the system had given the second connection the same number, the stale notifications below
  // would match it and the test would prove nothing.
  ASSERT_NE(current, old);
  sock->OnDataAvailable = [&](TCustomWSocket*, std::uint16_t) { rec.Add("DataAvailable"); };
  for (long event :
       {platform::FD_CONNECT, platform::FD_READ, platform::FD_WRITE, platform::FD_CLOSE}) {
    // Each event is sent to the current socket's window but names another socket, first the closed
    // one and then none. The reset error would show up in the record if the component acted on it.
    ASSERT_TRUE(library.PostSelectEvent(current, old, event, platform::WSAECONNRESET));
    ASSERT_TRUE(library.PostSelectEvent(current, platform::INVALID_SOCKET, event));
  }
  PumpPending();
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(rec.Empty()) << rec.Events().front();
  EXPECT_EQ(sock->State(), wsConnected);
  // Closed, the component has no socket: a notification naming none is not for it.
  sock->Close();
  rec.Clear();
  for (long event :
       {platform::FD_CONNECT, platform::FD_READ, platform::FD_WRITE, platform::FD_CLOSE})
    ASSERT_TRUE(library.PostSelectEvent(current, platform::INVALID_SOCKET, event));
  PumpPending();
  EXPECT_TRUE(rec.Empty()) << rec.Events().front();
}

TEST_F(WSocketCoreTest, AReadThatOvertakesTheConnectNotificationConnects) {
  library.Connect = [&](platform::SOCKET s, const sockaddr* name, int len) {
    library.PostSelectEvent(s, platform::FD_READ);
    return library.RealConnect(s, name, len);
  };
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->Connect();
  ASSERT_EQ(sock->State(), wsConnecting);
  rec.Clear();
  DispatchNext();
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnecting,wsConnected)", "SessionConnected(0)"}));
  // The library's own connect notification (and the write notification behind it).
  ASSERT_TRUE(PumpUntilEvent("DataSent(0)"));
  // The connect notification proper has been handled by now as well. That DataSent is the sole
  // entry shows it did not raise SessionConnected a second time.
  EXPECT_EQ(rec.Take(), (Events{"DataSent(0)"}));
}

TEST_F(WSocketCoreTest, DestroyingAConnectedComponentReportsNoClose) {
  LoopbackPeer peer = ConnectToListener();
  sock.reset();
  EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)"}));
  EXPECT_TRUE(peer.WaitForClose());
  PumpPending();
  EXPECT_TRUE(rec.Empty());
}

TEST_F(WSocketCoreTest, DestroyingDuringALookupReportsNoLookupEnd) {
  sock->DnsLookup("localhost");
  sock.reset();
  PumpPending();
  EXPECT_TRUE(rec.Empty());
}

TEST_F(WSocketCoreTest, ExceptionInSessionConnectedAbortsTheConnection) {
  // Without a handler to decide otherwise, an exception from an event aborts the connection. It
  // does not escape into the message pump either, or the test would end here.
  sock->OnBgException = nullptr;
  sock->OnSessionConnected = [&](TCustomWSocket*, std::uint16_t error) {
    rec.Record("SessionConnected(", error, ")");
    throw std::runtime_error("handler failed");
  };
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->Connect();
  ASSERT_TRUE(PumpUntilEvent("SessionClosed(0)"));
  PumpPending();
  EXPECT_EQ(rec.Take(),
            (Events{"ChangeState(wsClosed,wsOpened)", "ChangeState(wsOpened,wsConnecting)",
                    "ChangeState(wsConnecting,wsConnected)", "SessionConnected(0)",
                    "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
  // Abort turned linger off: the peer sees an orderly close, not a reset.
  LoopbackPeer peer = listener.Accept();
  // The connection was completed by the system while it waited at the listener, so it can be
  // accepted even though the component has already closed its end.
  ASSERT_TRUE(peer.Valid());
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_FALSE(peer.SawReset());
}

TEST_F(WSocketCoreTest, BgExceptionHandlerCanKeepTheConnectionOpen) {
  sock->OnBgException = [&](TCustomWSocket*, const std::exception& e, bool& canClose) {
    rec.Record("BgException(", e.what(), ")");
    // The flag arrives as true: in the next test the handler leaves it alone and the connection is
    // aborted. Setting it to false is what keeps this one open.
    canClose = false;
  };
  sock->OnSessionConnected = [&](TCustomWSocket*, std::uint16_t) {
    throw std::runtime_error("handler failed");
  };
  // ConnectToListener would not do here, because the handler throws while connecting and that
  // helper clears the record before returning.
  LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
  EXPECT_TRUE(rec.Has("BgException(handler failed)"));
  EXPECT_FALSE(rec.Has("SessionClosed(0)"));
  EXPECT_EQ(sock->State(), wsConnected);
}

TEST_F(WSocketCoreTest, TestMessageEndsInHandleBgException) {
  bool isSocketException = false;
  sock->OnBgException = [&](TCustomWSocket*, const std::exception& e, bool&) {
    rec.Record("BgException(", e.what(), ")");
    isSocketException = dynamic_cast<const ESocketException*>(&e) != nullptr;
  };
  LoopbackPeer peer = ConnectToListener();
  ASSERT_NE(library.SelectWindow(Handle()), 0u);
  // Posts straight to the window that receives this socket's notifications, so the exception is
  // raised inside the component's own message handling.
  platform::PostMessage(library.SelectWindow(Handle()), net::SocketMsgTestException, 0, 0);
  PumpPending();
  // Like any exception in the handling of a message, it aborts the connection.
  EXPECT_EQ(rec.Take(), (Events{"BgException(Test exception in WSocket)",
                                "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
  EXPECT_TRUE(isSocketException);
}

TEST_F(WSocketCoreTest, PumpMessagesConsumesQuitAndGoesOn) {
  std::vector<platform::WPARAM> seen;
  platform::HWND window = AllocateMethodWindow([&](TMessage& m) { seen.push_back(m.WParam); });
  platform::PostMessage(window, platform::WM_USER + 50, 1, 0);
  platform::PostQuitMessage(0);
  platform::PostMessage(window, platform::WM_USER + 50, 2, 0);
  EXPECT_FALSE(sock->QuitReceived());
  sock->PumpMessages();
  EXPECT_TRUE(sock->QuitReceived());
  // Message 2 is posted behind the quit and must still be handled by the same call, so the quit
  // may be noted but must not end the pumping.
  EXPECT_EQ(seen, (std::vector<platform::WPARAM>{1, 2}));
  platform::MSG left;
  EXPECT_FALSE(platform::PeekMessage(left)) << "the quit message must be consumed";
  // The window's handler refers to the local vector, so the window has to be released before the
  // test returns.
  ReleaseMethodWindow(window);
}

TEST_F(WSocketCoreTest, EveryCloseBringsTheSettingsBackToTheirDefaults) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "Abort" : "Close");
    sock->SetLingerOnOff(wsLingerNoSet);
    sock->SetLingerTimeout(5);
    sock->SetProto("6");
    sock->SetLocalAddr("127.0.0.1");
    LoopbackPeer peer = ConnectToListener();
    EXPECT_NE(sock->LocalPort(), "0");  // bound: the port the system chose
    EXPECT_EQ(sock->LocalPort(), std::to_string(peer.RemotePort()));
    if (abort) {
      sock->Abort();
    } else {
      sock->Close();
    }
    // This matters most in the Abort round, since Abort turns linger off for its own close and
    // must not leave it that way.
    EXPECT_EQ(sock->LingerOnOff(), wsLingerOn);
    EXPECT_EQ(sock->LingerTimeout(), 0);
    EXPECT_EQ(sock->Proto(), "tcp");
    EXPECT_EQ(sock->LocalAddr(), "0.0.0.0");
    EXPECT_EQ(sock->LocalPort(), "0");
    EXPECT_EQ(sock->State(), wsClosed);
    EXPECT_TRUE(peer.WaitForClose());
  }
}

// A library failure that means the connection is gone (reset, not connected) closes the
// socket at once: one session-closed report, then the error; any other is only reported.
// Here the library says it when asked for the pending count (RcvdCount).
TEST_F(WSocketCoreTest, LibraryErrorsThatMeanTheConnectionIsGone) {
  struct Case {
    // False leaves the component as the previous case left it, which has to be closed. That makes
    // the order of the cases part of the test.
    int Error;
    bool Connect;
    Events Expected;
  } cases[] = {
      {platform::WSAECONNRESET,
       true,
       {"SessionClosed(10054)", "ChangeState(wsConnected,wsClosed)", "Error(10054)"}},
      {platform::WSAENOTCONN,
       true,
       {"SessionClosed(10057)", "ChangeState(wsConnected,wsClosed)", "Error(10057)"}},
      // Closed already: no session to end, the state is only set again.
      {platform::WSAENOTCONN, false, {"ChangeState(wsClosed,wsClosed)", "Error(10057)"}},
      {platform::WSAEINVAL, true, {"Error(10022)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    LoopbackPeer peer;
    if (c.Connect) peer = ConnectToListener();
    // Installed after connecting and removed before the clean-up, so that the failure hits
    // RcvdCount and nothing else.
    library.IoctlSocket = [&](platform::SOCKET, long, unsigned long*) {
      return library.Fail(c.Error);
    };
    EXPECT_EQ(sock->RcvdCount(), -1);
    EXPECT_EQ(rec.Take(), c.Expected);
    EXPECT_EQ(sock->LastError(), c.Error);
    library.IoctlSocket = nullptr;
    const bool gone = c.Error != platform::WSAEINVAL;
    EXPECT_EQ(sock->State(), gone ? wsClosed : wsConnected);
    if (c.Connect && gone) {
      EXPECT_EQ(library.OpenCount(), 0);
      EXPECT_TRUE(peer.WaitForClose());
    }
    // Needed after the WSAEINVAL case, whose connection is still open; after the others it does
    // nothing.
    sock->Close();
    PumpPending();
    rec.Clear();
  }
  // Without an OnError handler: the exception names the failed call.
  LoopbackPeer peer = ConnectToListener();
  sock->OnError = nullptr;
  library.IoctlSocket = [&](platform::SOCKET, long, unsigned long*) {
    return library.Fail(platform::WSAEINVAL);
  };
  EXPECT_EQ(FailureOf([&] { sock->RcvdCount(); }),
            "Error 10022 in function ioctlSocket\r\n" + WinsockErrorText(10022));
  library.IoctlSocket = nullptr;
}

TEST_F(WSocketCoreTest, TheLastComponentReleasesTheSocketLibrary) {
  // The fixture's own component counts too, so it has to go before the counts can start from zero.
  sock.reset();
  ASSERT_EQ(TCustomWSocket::LiveSocketCount(), 0);
  ASSERT_FALSE(platform::SocketLibraryLoaded());
  auto first = std::make_unique<TWSocket>();
  EXPECT_EQ(TCustomWSocket::LiveSocketCount(), 1);
  EXPECT_FALSE(platform::SocketLibraryLoaded());  // loaded by the first call, not creation
  first->DnsLookup("10.0.0.1");
  EXPECT_TRUE(platform::SocketLibraryLoaded());
  EXPECT_EQ(platform::TPosixSocketLibrary::StartupCount(), 1);
  auto second = std::make_unique<TWSocket>();
  EXPECT_EQ(TCustomWSocket::LiveSocketCount(), 2);
  first.reset();
  EXPECT_EQ(TCustomWSocket::LiveSocketCount(), 1);
  // The component that caused the loading is gone, and the remaining one has made no library call
  // itself. What keeps the library loaded is that a component is alive, not which one used it.
  EXPECT_TRUE(platform::SocketLibraryLoaded());
  second.reset();
  EXPECT_EQ(TCustomWSocket::LiveSocketCount(), 0);
  EXPECT_FALSE(platform::SocketLibraryLoaded());
  EXPECT_EQ(platform::TPosixSocketLibrary::StartupCount(), 0);
  // A component created afterwards starts it again.
  TWSocket third;
  third.DnsLookup("10.0.0.1");
  EXPECT_TRUE(platform::SocketLibraryLoaded());
  EXPECT_EQ(platform::TPosixSocketLibrary::StartupCount(), 1);
}

// closesocket refusing: would-block is waited out by running the thread's queue between the
// tries (never the thread's wait hook, which may block until something else happens, and
// whatever MultiThreaded says), "not initialised" counts as closed, anything else is reported
// and leaves the state as it was.
TEST_F(WSocketCoreTest, ClosesocketFailures) {
  // Failures is how many closesocket calls are refused before one succeeds. The place of
  // \"Queued\" in Expected tells whether the close ran the queue: between a refusal and the state
  // change it did, at the end the message was left for the test's own pumping.
  struct Case {
    int Error;
    int Failures;
    bool MultiThreaded;
    Events Expected;
  } cases[] = {
      {platform::WSAEWOULDBLOCK,
       2,
       false,
       {"Refused", "Queued", "Refused", "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}},
      {platform::WSAEWOULDBLOCK,
       1,
       true,
       {"Refused", "Queued", "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}},
      {platform::WSANOTINITIALISED,
       1,
       false,
       {"Refused", "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)", "Queued"}},
      {platform::WSAEINVAL, 1, false, {"Refused", "Error(10022)", "Queued"}},
  };
  platform::HWND window = AllocateMethodWindow([&](TMessage&) { rec.Add("Queued"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    int failures = c.Failures;
    library.CloseSocket = [&](platform::SOCKET s) {
      // With Failures at 2 the first two calls see 2 and 1 and are refused, and the third sees 0
      // and really closes. The single queued message is run after the first refusal, so nothing
      // appears between the second one and the close.
      if (failures-- > 0) {
        rec.Add("Refused");
        // The descriptor goes all the same when the refusal is final, so nothing leaks.
        if (c.Error != platform::WSAEWOULDBLOCK) library.RealCloseSocket(s);
        return library.Fail(c.Error);
      }
      return library.RealCloseSocket(s);
    };
    sock->SetMultiThreaded(c.MultiThreaded);
    LoopbackPeer peer = ConnectToListener();
    platform::PostMessage(window, platform::WM_USER + 50, 0, 0);
    {
      // The hook is in force just for the Close, and any use of it would add an entry that no
      // expected list contains.
      const platform::TScopedWaitHook hook([&] { rec.Add("WaitHook"); });
      sock->Close();
    }
    PumpPending();  // what the close did not run
    EXPECT_EQ(rec.Take(), c.Expected);
    EXPECT_EQ(library.OpenCount(), 0) << "the descriptor is gone";
    EXPECT_TRUE(peer.WaitForClose());
    if (c.Error == platform::WSAEINVAL) {
      EXPECT_EQ(sock->State(), wsConnected);
      sock->Close();  // no socket left: only the state goes
      EXPECT_EQ(rec.Take(), (Events{"ChangeState(wsConnected,wsClosed)"}));
    }
    EXPECT_EQ(sock->State(), wsClosed);
  }
  ReleaseMethodWindow(window);
}

// While the library refuses to close at once, the close pumps messages; the socket's own
// close notification handled there closes it first, and the outer close then stops.
TEST_F(WSocketCoreTest, ClosePumpingMeetsTheCloseNotification) {
  int failures = 1;
  library.CloseSocket = [&](platform::SOCKET s) {
    if (failures-- > 0) return library.Fail(platform::WSAEWOULDBLOCK);
    return library.RealCloseSocket(s);
  };
  LoopbackPeer peer = ConnectToListener();
  peer.Close();
  // The peer's close is now a queued notification, not yet handled.
  ASSERT_TRUE(platform::WaitMessage(10000));
  sock->Close();
  // This is the order of a close by the peer, not that of the component's own Close, which shows
  // that the notification did the work.
  EXPECT_EQ(rec.Take(), (Events{"SessionClosed(0)", "ChangeState(wsConnected,wsClosed)"}));
  EXPECT_EQ(sock->State(), wsClosed);
  // The outer close is refused at 1, and the nested one passes at 0 and leaves -1. Had the outer
  // close tried again afterwards, the count would be -2.
  EXPECT_EQ(failures, -1) << "one refusal, then the nested close";
  PumpPending();
  EXPECT_TRUE(rec.Empty());
}

}  // namespace
