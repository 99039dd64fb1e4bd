// The socket component over IPv6: literals as Addr, the peer's address in its usual text,
// local binding of both families, lookups that give both families, and the socket
// library's address procedures.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::EventRecorder;
using support::LoopbackFamily;
using support::LoopbackListener;
using support::PumpPending;
using support::PumpUntil;
using Events = std::vector<std::string>;
using Strings = std::vector<std::string>;
namespace ws = platform::winsock;

// Each test gets its own socket and recorder. SetUp hooks the socket's events up to rec, which
// keeps them as text. Connects and name lookups finish while messages are pumped, so tests wait
// for a state or an event before they check the recorded order.
class WSocketIPv6Test : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  // rec is declared after sock and would be destroyed before it. Resetting the socket here lets
  // its last events still find a live recorder, and the pump then drains what it left queued.
  void TearDown() override {
    sock.reset();
    PumpPending();
  }
  bool PumpUntilState(TSocketState State) {
    return PumpUntil([&] { return sock->State() == State; });
  }

  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
};

TEST_F(WSocketIPv6Test, ConnectsToALiteralAndExchangesData) {
  // The address as typed in any of its usual spellings.
  for (const char* addr : {"::1", "[::1]", "0:0:0:0:0:0:0:1", " ::1 "}) {
    SCOPED_TRACE(addr);
    LoopbackListener listener(LoopbackFamily::kIPv6);
    sock->SetAddr(addr);
    sock->SetPort(listener.PortText());
    sock->Connect();
    ASSERT_TRUE(PumpUntilState(wsConnected));
    support::LoopbackPeer peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    // Whichever spelling was set, the peer comes back in the short form, without brackets, blanks
    // or written-out zeros.
    EXPECT_EQ(sock->PeerAddr(), "::1");
    EXPECT_EQ(sock->PeerPort(), listener.PortText());

    ASSERT_EQ(sock->SendText("ping"), 4);
    EXPECT_EQ(peer.Read(4), "ping");
    ASSERT_TRUE(peer.Write("pong"));
    std::string got;
    // TCP keeps no message boundaries, so "pong" may arrive in pieces; the handler appends and the
    // wait is for the whole text.
    sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { got += s->ReceiveText(); };
    ASSERT_TRUE(PumpUntil([&] { return got == "pong"; })) << got;
    // The handler holds a reference to got, which ends with this pass, so it is removed before
    // Close and the next connection can raise more events.
    sock->OnDataAvailable = nullptr;
    sock->Close();
    rec.Clear();
  }
}

TEST_F(WSocketIPv6Test, RefusedIPv6ConnectionReportsAsForIPv4) {
  support::RefusingPort refusing(LoopbackFamily::kIPv6);
  sock->SetAddr("::1");
  sock->SetPort(refusing.PortText());
  sock->Connect();
  // SessionClosed(0) is the last event of the sequence, so waiting for it means Take sees all six.
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("SessionClosed(0)"); }));
  // A refused connect still passes through wsConnected: the error, 10061 (connection refused), is
  // given to SessionConnected, while the close that follows reports 0.
  EXPECT_EQ(rec.Take(),
            (Events{"ChangeState(wsClosed,wsOpened)", "ChangeState(wsOpened,wsConnecting)",
                    "ChangeState(wsConnecting,wsConnected)", "SessionConnected(10061)",
                    "ChangeState(wsConnected,wsClosed)", "SessionClosed(0)"}));
}

TEST_F(WSocketIPv6Test, MalformedLiteralsAreRefusedByConnect) {
  // Each literal breaks a different rule: a digit that is not hexadecimal, a second "::", a
  // bracket left open, text after the closing bracket, and a zone naming an interface that does
  // not exist.
  for (const char* addr : {"::g", "1::2::3", "[::1", "::1]x", "fe80::1%no-such-interface-x"}) {
    SCOPED_TRACE(addr);
    // The recorder's error handler is taken off so that the failure reaches the test as an
    // exception from Connect.
    sock->OnError = nullptr;
    sock->SetAddr(addr);
    sock->SetPort("80");
    try {
      sock->Connect();
      ADD_FAILURE() << "no exception";
    } catch (const ESocketException& e) {
      const std::string text = e.what();
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the rest of the message open.
      EXPECT_EQ(text.rfind("connect: WSocketResolveHost: '", 0), 0u) << text;
    }
    EXPECT_EQ(sock->State(), wsClosed);
  }
}

TEST_F(WSocketIPv6Test, LocalBindingOfBothFamilies) {
  LoopbackListener listener(LoopbackFamily::kIPv6);

  // "::1" and the "any" addresses of both spellings bind; the port comes back from the bind.
  for (const char* local : {"::1", "::", "0.0.0.0"}) {
    SCOPED_TRACE(local);
    sock->SetLocalAddr(local);
    // Port 0 lets the system pick a free port for each pass.
    sock->SetLocalPort("0");
    sock->SetAddr("::1");
    sock->SetPort(listener.PortText());
    sock->Connect();
    ASSERT_TRUE(PumpUntilState(wsConnected));
    support::LoopbackPeer peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    sock->Close();
  }

  // An explicit local port on "::" is used for the IPv6 connection. "::" takes the number in
  // both families, so it is chosen free in both.
  sock->SetLocalAddr("::");
  // The temporary is destroyed at the end of this statement, before Connect binds the number it
  // gave.
  const std::string port = support::RefusingPort::InBothFamilies().PortText();
  sock->SetLocalPort(port);
  sock->SetAddr("::1");
  sock->SetPort(listener.PortText());
  sock->Connect();
  ASSERT_TRUE(PumpUntilState(wsConnected));
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  // The port is checked from both ends: as the peer sees it and as the socket reports it.
  EXPECT_EQ(std::to_string(peer.RemotePort()), port);
  EXPECT_EQ(sock->LocalPort(), port);
  sock->Close();

  // A local address of the other family cannot be bound: reported, not ignored.
  rec.Clear();
  sock->SetLocalAddr("127.0.0.1");
  sock->SetAddr("::1");
  sock->SetPort(listener.PortText());
  sock->OnError = nullptr;
  try {
    sock->Connect();
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("winsock.bind failed, error #", 0), 0u) << e.what();
  }
  sock->Close();
}

TEST_F(WSocketIPv6Test, LookupOfALiteralEndsInsideDnsLookup) {
  const struct {
    const char* Host;
    const char* Result;
  } cases[] = {
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"[::1]", "::1"},
      {"2001:DB8::A", "2001:db8::a"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
  };
  for (const auto& c : cases) {
    sock->DnsLookup(c.Host);
    // Nothing is pumped between the call and this check, so the event must have been raised before
    // DnsLookup returned.
    EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"})) << c.Host;
    EXPECT_EQ(sock->DnsResult(), c.Result) << c.Host;
    // A literal fills DnsResult alone; the list is left to real lookups.
    EXPECT_TRUE(sock->DnsResultList().empty()) << c.Host;
  }
}

TEST_F(WSocketIPv6Test, LookupGivesEveryAddressOfBothFamiliesInOrder) {
  support::ScriptedSocketLibrary library;
  support::ScopedSocketLibrary scoped(library);
  // The families alternate in dual.test, so a result grouped or sorted by family would fail the
  // comparison below.
  support::ResolveFrom(library, {{"dual.test", {"2001:db8::1", "10.0.0.1", "::1", "10.0.0.2"}},
                                 {"six.test", {"::1"}},
                                 {"none.test", {}}});
  sock->DnsLookup("dual.test");
  ASSERT_TRUE(PumpUntil([&] { return !rec.Empty(); }));
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResultList(), (Strings{"2001:db8::1", "10.0.0.1", "::1", "10.0.0.2"}));
  EXPECT_EQ(sock->DnsResult(), "2001:db8::1");

  sock->DnsLookup("six.test");
  ASSERT_TRUE(PumpUntil([&] { return !rec.Empty(); }));
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResultList(), (Strings{"::1"}));

  sock->DnsLookup("none.test");
  ASSERT_TRUE(PumpUntil([&] { return !rec.Empty(); }));
  // A name that resolves to no address ends as host not found (11001), and the list of the lookup
  // before it is emptied.
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(11001)"}));
  EXPECT_TRUE(sock->DnsResultList().empty());
}

// The system resolver's own answer for a name: both families come through the library's
// asynchronous lookup, and an IPv4 name gives only what it gave before.
TEST_F(WSocketIPv6Test, SystemResolverAnswersThroughTheLibrary) {
  sock->DnsLookup("localhost");
  ASSERT_TRUE(PumpUntil([&] { return !rec.Empty(); }));
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  const Strings& list = sock->DnsResultList();
  ASSERT_FALSE(list.empty());
  // Which loopback addresses "localhost" has depends on the machine, so either one or both will
  // do.
  for (const std::string& address : list) {
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  }
}

TEST(SocketLibraryAddresses, TextAndBackForBothFamilies) {
  const struct {
    int Family;
    const char* Text;
    const char* Usual;
  } cases[] = {
      {AF_INET, "10.1.2.3", "10.1.2.3"},
      {AF_INET6, "::1", "::1"},
      {AF_INET6, "2001:0DB8:0000::0001", "2001:db8::1"},
      {AF_INET6, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) {
    // Sixteen bytes hold an IPv6 address; an IPv4 one fills just the first four.
    unsigned char bytes[16] = {};
    ASSERT_EQ(ws::inet_pton(c.Family, c.Text, bytes), 1) << c.Text;
    char text[64] = {};
    ASSERT_NE(ws::inet_ntop(c.Family, bytes, text, sizeof text), nullptr) << c.Text;
    EXPECT_STREQ(text, c.Usual);
  }
  unsigned char bytes[16] = {};
  // Text that does not fit the family gives 0, while an unknown family gives -1 and sets the last
  // error.
  EXPECT_EQ(ws::inet_pton(AF_INET6, "10.1.2.3", bytes), 0);
  EXPECT_EQ(ws::inet_pton(AF_INET, "::1", bytes), 0);
  EXPECT_EQ(ws::inet_pton(12345, "::1", bytes), -1);
  EXPECT_EQ(ws::WSAGetLastError(), platform::WSAEAFNOSUPPORT);
  // "2001:db8::1" needs 12 bytes with its terminator, so 8 are too few and the call must return
  // null.
  char small[8];
  ASSERT_EQ(ws::inet_pton(AF_INET6, "2001:db8::1", bytes), 1);
  EXPECT_EQ(ws::inet_ntop(AF_INET6, bytes, small, sizeof small), nullptr);

  addrinfo hints{};
  hints.ai_family = AF_INET6;
  // With AI_NUMERICHOST no name is looked up, so the first call fails without asking a resolver.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  EXPECT_EQ(ws::getaddrinfo("not-a-literal", nullptr, &hints, &list), platform::WSAHOST_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(ws::getaddrinfo("::1", nullptr, &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET6);
  ws::freeaddrinfo(list);
}

}  // namespace
