// The socket component's connection settings: what their setters store, and that they
// change only while the socket is closed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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
using Events = std::vector<std::string>;

// Checks the connection settings by reading them back after writes on closed and connected
// sockets, and by connecting with unusual local ones. A refused write or failed connect step goes
// to OnError when a handler is set and is thrown as ESocketException when none is, so tests clear
// OnError to read the message. The local address and port are put to use only by Connect, so bad
// values surface there and not in the setter.
class WSocketSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  void TearDown() override {
    // The recording handlers write to the recorder, which would be destroyed before the socket if
    // this were left to the members' own order.
    sock.reset();
    PumpPending();
  }

  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
  LoopbackListener listener;
};

TEST_F(WSocketSettingsTest, Defaults) {
  EXPECT_EQ(sock->State(), wsClosed);
  EXPECT_EQ(sock->Addr(), "");
  EXPECT_EQ(sock->Port(), "");
  EXPECT_EQ(sock->Proto(), "tcp");
  EXPECT_EQ(sock->LocalAddr(), "0.0.0.0");
  EXPECT_EQ(sock->LocalPort(), "0");
  EXPECT_EQ(sock->LingerOnOff(), wsLingerOn);
  EXPECT_EQ(sock->LingerTimeout(), 0);
  EXPECT_EQ(sock->FlushTimeout(), 60);
  EXPECT_EQ(sock->MultiCastIpTTL(), 1);
  EXPECT_EQ(sock->ComponentOptions(), TWSocketOptions{});
  EXPECT_EQ(sock->LastError(), 0);
  EXPECT_EQ(sock->ReadCount(), 0);
  EXPECT_FALSE(sock->MultiThreaded());
  // Without a connection the peer getters return the text "error" instead of an empty string.
  EXPECT_EQ(sock->PeerAddr(), "error");
  EXPECT_EQ(sock->PeerPort(), "error");
}

TEST_F(WSocketSettingsTest, WhatTheSettersStore) {
  // Addr, Port and Proto lose surrounding white space, including tabs and line ends: "\t80\r\n" is
  // stored as "80".
  sock->SetAddr(" 10.0.0.1 ");
  EXPECT_EQ(sock->Addr(), "10.0.0.1");
  sock->SetPort("\t80\r\n");
  EXPECT_EQ(sock->Port(), "80");
  sock->SetProto(" udp ");
  EXPECT_EQ(sock->Proto(), "udp");
  // An empty local address falls back to the default instead of being stored.
  sock->SetLocalAddr("");
  EXPECT_EQ(sock->LocalAddr(), "0.0.0.0");
  sock->SetLocalAddr(" 127.0.0.1");
  EXPECT_EQ(sock->LocalAddr(), " 127.0.0.1");  // not trimmed
  sock->SetLocalPort(" 80");
  EXPECT_EQ(sock->LocalPort(), " 80");  // not trimmed
  // No setter complained, not even about the local port " 80"; that value fails only when a
  // connect uses it.
  EXPECT_TRUE(rec.Empty());
}

// While connected, writing the value a setting already has is accepted silently; another
// value is refused and the old one stays. LocalAddr and LocalPort refuse any value.
TEST_F(WSocketSettingsTest, SettersWhileConnected) {
  LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
  ASSERT_TRUE(peer.Valid());
  rec.Clear();
  const std::string port = listener.PortText();
  struct Case {
    const char* Name;
    std::function<void()> Write;
    std::string Message;  // "" when accepted
  } cases[] = {
      {"same Addr", [&] { sock->SetAddr("127.0.0.1"); }, ""},
      {"same Port", [&] { sock->SetPort(port); }, ""},
      {"same Proto", [&] { sock->SetProto("tcp"); }, ""},
      {"other Addr", [&] { sock->SetAddr("10.0.0.1"); }, "Cannot change Addr if not closed"},
      {"Addr with blanks", [&] { sock->SetAddr(" 127.0.0.1"); },
       "Cannot change Addr if not closed"},
      {"other Port", [&] { sock->SetPort("81"); }, "Cannot change Port if not closed"},
      {"other Proto", [&] { sock->SetProto("udp"); }, "Cannot change Proto if not closed"},
      {"LocalAddr", [&] { sock->SetLocalAddr("0.0.0.0"); },
       "Cannot change LocalAddr if not closed"},
      {"LocalPort", [&] { sock->SetLocalPort("0"); }, "Cannot change LocalPort if not closed"},
  };
  // Each write is made twice, first with a handler and then without, to see both ways of refusing.
  // The address with a leading blank is refused although trimming would make it equal to the
  // current one: the comparison uses the text as given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Write();
    EXPECT_EQ(rec.Take(), c.Message.empty() ? Events{} : Events{"Error(0)"});
    sock->OnError = nullptr;
    try {
      c.Write();
      // Reached only when nothing was thrown, so a case that expects a message fails here.
      EXPECT_EQ(c.Message, "");
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
    // Puts back the OnError cleared above, so the next case records its refusal again.
    support::RecordSocketEvents(*sock, rec);
  }
  EXPECT_EQ(sock->Addr(), "127.0.0.1");
  EXPECT_EQ(sock->Port(), port);
  EXPECT_EQ(sock->Proto(), "tcp");
  EXPECT_EQ(sock->LocalAddr(), "0.0.0.0");
  EXPECT_EQ(sock->LocalPort(), "0");
  EXPECT_EQ(sock->State(), wsConnected);
}

TEST_F(WSocketSettingsTest, ALocalPortThatIsNoServiceFailsTheConnect) {
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->SetLocalPort(" 80");
  sock->OnError = nullptr;
  try {
    sock->Connect();
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "connect: WSocketResolvePort: Cannot convert port ' 80', Error #11004");
  }
  // The port is rejected before a socket is left open, unlike a failed bind, which leaves the
  // state at wsOpened.
  EXPECT_EQ(sock->State(), wsClosed);
}

TEST_F(WSocketSettingsTest, BindingToALocalPort) {
  // A port that is free right now: held by a bound socket until the connect.
  std::string localPort;
  {
    // The inner block releases the port before the component binds to it.
    support::RefusingPort free;
    localPort = free.PortText();
  }
  sock->SetLocalAddr("127.0.0.1");
  sock->SetLocalPort(localPort);
  LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
  ASSERT_TRUE(peer.Valid());
  // The port seen from the other end proves that the bind took effect, not just that the setting
  // was stored.
  EXPECT_EQ(std::to_string(peer.RemotePort()), localPort);
  EXPECT_EQ(sock->LocalPort(), localPort);
}

TEST_F(WSocketSettingsTest, ABindFailureIsReportedAndTheConnectGoesOn) {
  sock->SetLocalAddr("10.255.255.254");  // not an address of this machine
  // The recording OnError is still set, so the bind failure is reported without an exception and
  // Connect can carry on.
  LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
  EXPECT_TRUE(rec.Has("Error(0)"));
  // The socket stays unbound and connects all the same.
  EXPECT_TRUE(peer.Valid());
  // The settings below can change only on a closed socket.
  sock->Close();
  sock->OnError = nullptr;
  sock->SetLocalAddr("10.255.255.254");
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  try {
    sock->Connect();
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    // Without a handler the same failure leaves Connect as an exception, so no connection is
    // attempted. 10049 is the Winsock code for an address that is not available.
    EXPECT_STREQ(e.what(), "winsock.bind failed, error #10049");
  }
  EXPECT_EQ(sock->State(), wsOpened);  // the socket stays open until closed
  sock->Close();
  EXPECT_EQ(sock->State(), wsClosed);
}

}  // namespace
