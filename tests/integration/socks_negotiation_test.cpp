// SOCKS 4, 4A and 5 negotiation against a scripted SOCKS server on loopback: the bytes the
// socket sends, every reply it must understand, and the events its owner sees, compared
// as whole sequences.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/SocksWSocket.h"
#include "platform/WinTypes.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/ScriptedSocksServer.h"
#include "support/SocketEvents.h"
#include "support/SocksEvents.h"

namespace {

using support::Bytes;
using support::ScriptedSocksServer;
using support::SocksStep;
using Events = std::vector<std::string>;

// The owner's side: a socket whose events are recorded, and whose data handler reads up
// to ReadSize bytes per pass and records "Data(<RcvdCount before>,<bytes read>)".
struct Client {
  TCustomSocksWSocket Socket;
  support::EventRecorder Rec;
  // Upper limit for one read. 256 takes each payload in these tests in one pass; a test that wants
  // several passes lowers it before Start.
  int ReadSize = 256;

  // Builds the recorder's handlers first and then replaces some of them, so the order matters: the
  // assignments below have to come after RecordSocksEvents to win over what it installed.
  Client() {
    support::RecordSocksEvents(Socket, Rec);
    // The state changes and drained-queue reports of the core are left to its own tests.
    Socket.OnChangeState = nullptr;
    Socket.OnDataSent = nullptr;
    // The handler captures this, so a Client has to stay at the address where it was built; a
    // moved or copied one would still read through the old object.
    Socket.OnDataAvailable = [this](TCustomWSocket*, std::uint16_t) { Read(); };
  }
  // Does one read per notification and does not loop until the socket is empty. Whether the
  // remaining bytes are offered again is therefore up to the socket, which is what the
  // small-pieces test relies on.
  void Read() {
    // Taken before the read, because ReceiveBytes lowers the count. With 20 bytes held and
    // ReadSize 7, the passes record 20, 13 and 6.
    const std::int32_t pending = Socket.RcvdCount();
    std::string data(static_cast<std::size_t>(ReadSize), '\0');
    const std::int32_t n = Socket.ReceiveBytes(data.data(), ReadSize);
    // ReceiveBytes may return zero or a negative error value. Both become an empty string, since a
    // negative value converted to size_t would ask for an enormous resize.
    data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    Rec.Record("Data(", pending, ",", data, ")");
  }
  // Connects to Addr:80 through the SOCKS server on SocksPort.
  void Start(std::uint16_t SocksPort, const std::string& Level,
             const std::string& Addr = "10.0.0.1") {
    // The SOCKS server is where the socket really connects; Addr and Port name the destination
    // that travels inside the request. Server, port and level are set on each Start because a
    // connection resets them when it is over.
    Socket.SetSocksServer("127.0.0.1");
    Socket.SetSocksPort(std::to_string(SocksPort));
    Socket.SetSocksLevel(Level);
    Socket.SetAddr(Addr);
    Socket.SetPort("80");
    // The settings have to be in place by now. The outcome arrives as events, so callers pump
    // messages afterwards instead of checking a result here.
    Socket.Connect();
  }
  // Tests wait here for the last event they expect and then compare the whole record, so an extra
  // or misplaced event before it shows up as a difference.
  bool PumpUntilHas(const std::string& Event) {
    return support::PumpUntil([&] { return Rec.Has(Event); });
  }
  // Waits on the state and not on an event, because the number in SessionClosed differs from case
  // to case: 0, 10054, 20001 and so on.
  bool PumpUntilClosed() {
    return support::PumpUntil([&] { return Socket.State() == wsClosed; });
  }
  // ReadCount includes the bytes of the negotiation itself. That lets a test stop when part of a
  // reply has been read, at a point where no event marks the progress.
  bool PumpUntilRead(std::int32_t Count) {
    return support::PumpUntil([&] { return Socket.ReadCount() >= Count; });
  }
};

// --- Canned bytes ---------------------------------------------------------------------------

const std::string kGreetingNoAuth = Bytes({5, 1, 0});
// One method is offered, number 2. Method 0 is not listed beside it, although a server may still
// answer with it.
const std::string kGreetingUserPass = Bytes({5, 1, 2});
// The server's answer to a greeting is two bytes: the version and the method it chose.
const std::string kSelectNoAuth = Bytes({5, 0});
const std::string kSelectUserPass = Bytes({5, 2});
// The user name and password exchange has a version of its own, 1, followed by a status where 0
// means success. A reply starting with 5 is therefore a version error at this stage.
const std::string kAuthOk = Bytes({1, 0});
// 05 01 00 03, the name's length and the name, port 80.
std::string Request5(const std::string& Dest) {
  // The length travels in a single byte, so this layout can describe at most 255 characters. The
  // total is 7 bytes more than the name: 4 in front, the length byte and 2 for the port.
  return Bytes({5, 1, 0, 3, static_cast<int>(Dest.size())}) + Dest + Bytes({0, 80});
}
// A dotted IPv4 address is expected as type 03 text of 8 characters, not as type 01 with four
// binary bytes.
const std::string kRequest5 = Request5("10.0.0.1");
// Granted, bound to 127.0.0.1:1080.
const std::string kGranted5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
// Level 4: granted / the given code, port and address unused.
std::string Reply4(int Code) {
  // A level 4 reply is 8 bytes and begins with 0, not with 4. Code 90 means granted.
  return Bytes({0, Code, 0, 0, 0, 0, 0, 0});
}
// Level 4 to 10.0.0.1:80 with the given user code.
std::string Request4(const std::string& User) {
  // Here the port comes before the address, the reverse of level 5. The user code ends with a zero
  // byte that is sent even when the code is empty, so the shortest request is 9 bytes.
  return Bytes({4, 1, 0, 80, 10, 0, 0, 1}) + User + Bytes({0});
}

// The events of a failed negotiation with SOCKS error Number.
Events Failed(int Number, const std::string& Text) {
  // One number runs through all three events, in this order. Failed(20002, "socks version error")
  // yields SocksError(20002,socks version error), SessionConnected(20002) and
  // SessionClosed(20002). Failures that skip SessionConnected have to spell out their events
  // instead.
  const std::string n = std::to_string(Number);
  return {"SocksError(" + n + "," + Text + ")", "SessionConnected(" + n + ")",
          "SessionClosed(" + n + ")"};
}
Events Concat(Events A, const Events& B) {
  // A is taken by value, so it can be extended here without touching the caller's list, and a
  // braced list can be passed directly.
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Plays Script with a fresh client at Level until the socket has closed again.
Events RunToClose(const std::vector<SocksStep>& Script, const std::string& Level = "5",
                  TSocksAuthentication Auth = socksNoAuthentication) {
  // Created before the client, so the port is known when Start needs it and the server outlives
  // the client when both go out of scope.
  ScriptedSocksServer server(Script);
  Client c;
  c.Socket.SetSocksAuthentication(Auth);
  // Set whatever the authentication mode, which matters at levels 4 and 4A: there the user code is
  // part of the request, so scripts for those levels must expect "user" in it.
  c.Socket.SetSocksUsercode("user");
  c.Socket.SetSocksPassword("secret");
  c.Start(server.Port(), Level);
  // The checks are EXPECT and not ASSERT because gtest's fatal assertions need a function
  // returning void, and this one returns the events.
  EXPECT_TRUE(c.PumpUntilClosed());
  // An empty Failure means the client's bytes matched the script. Without this check a wrong
  // request could go unnoticed as long as the events came out right.
  EXPECT_EQ(server.Failure(), "");
  return c.Rec.Take();
}

// --- SOCKS 5 --------------------------------------------------------------------------------

TEST(Socks5, GrantedWithoutAuthenticationSendsTheExactRequest) {
  // Addr holding the 8-character dotted text 10.0.0.1, port 80: 15 bytes, type 03.
  const std::string request =
      Bytes({0x05, 0x01, 0x00, 0x03, 0x08}) + "10.0.0.1" + Bytes({0x00, 0x50});
  // 5 bytes up to and including the length, 8 for the text and 2 for the port.
  ASSERT_EQ(request.size(), 15u);
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(request), SocksStep::Reply(kGranted5)});
  Client c;
  // No authentication is selected, so this value must not appear in the bytes sent. It is set to
  // show at the end that it outlasts the connection.
  c.Socket.SetSocksUsercode("kept");
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(c.Socket.State(), wsConnected);
  EXPECT_EQ(c.Socket.Addr(), "10.0.0.1");  // Addr stays the destination
  c.Socket.Close();
  // Received is compared only after the server has seen the close, so that the comparison covers
  // everything the client sent, including any surplus bytes.
  ASSERT_TRUE(server.AwaitClientClosed());
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(server.Received(), kGreetingNoAuth + request);
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)", "SessionClosed(0)"}));
  // The settings applied to that connection only.
  EXPECT_EQ(c.Socket.SocksServer(), "");
  // Server and port are emptied and the level returns to "5", while the user code stays. Whoever
  // connects through SOCKS again has to set the server and port again.
  EXPECT_EQ(c.Socket.SocksPort(), "");
  EXPECT_EQ(c.Socket.SocksLevel(), "5");
  EXPECT_EQ(c.Socket.SocksUsercode(), "kept");
}

TEST(Socks5, BytesBehindTheReplyComeFirstThenThePlatformsOwn) {
  // The reply needs 10 bytes, and these 20 are sent together with it. The socket may already have
  // read them when it finds the end of the reply, so it has to hold them and hand them out as
  // ordinary data.
  const std::string data = "0123456789abcdefghij";  // 20 bytes in the reply's read
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5 + data),
                              SocksStep::AwaitGate(), SocksStep::Reply("later")});
  Client c;
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("Data(20," + data + ")"));
  // Take also empties the record, so the comparison further down sees only what happened after
  // this point.
  EXPECT_EQ(c.Rec.Take(),
            (Events{"SocksConnected(0)", "SessionConnected(0)", "Data(20," + data + ")"}));
  // Opened only once the held bytes have been read. Sent earlier, "later" could be counted
  // together with them, and the first record would show 25 pending instead of 20.
  server.OpenGate();
  ASSERT_TRUE(c.PumpUntilHas("Data(5,later)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"Data(5,later)"}));
  c.Socket.Close();
}

TEST(Socks5, HeldBytesAreAllOfferedToAnOwnerThatReadsInSmallPieces) {
  const std::string data = "0123456789abcdefghij";
  // Nothing follows the reply: the held bytes must not wait for a notification.
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5 + data)});
  Client c;
  // 20 bytes in pieces of 7 take three passes, 7, 7 and 6, although the server sends nothing that
  // could trigger another notification.
  c.ReadSize = 7;
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("Data(6,efghij)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)", "Data(20,0123456)",
                                  "Data(13,789abcd)", "Data(6,efghij)"}));
  c.Socket.Close();
}

TEST(Socks5, ClosingWhenConnectedDropsTheHeldBytes) {
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5 + "stale")});
  Client c;
  // This takes the place of the recorder's handler, so it has to record the event itself before it
  // closes. The close happens inside the event, while the 5 bytes of "stale" are still waiting to
  // be offered; no Data event may follow.
  c.Socket.OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
    c.Rec.Record("SessionConnected(", e, ")");
    s->Close();
  };
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilClosed());
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)", "SessionClosed(0)"}));

  // The next connection, a direct one, reads its own peer's bytes only.
  c.Socket.OnSessionConnected = nullptr;
  support::LoopbackListener listener;
  // No SOCKS server is set here, because the previous connection has reset it; that makes this
  // connection direct. The same socket object is reused on purpose, as bytes left from the first
  // connection would surface in front of "fresh".
  c.Socket.SetAddr("127.0.0.1");
  c.Socket.SetPort(listener.PortText());
  c.Socket.Connect();
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(peer.Write("fresh"));
  ASSERT_TRUE(c.PumpUntilHas("Data(5,fresh)"));
  // SessionConnected is absent only because its handler was cleared above.
  EXPECT_EQ(c.Rec.Take(), (Events{"Data(5,fresh)"}));
  c.Socket.Close();
}

TEST(Socks5, AddressTypesOfTheReply) {
  const std::string name120(120, 'n');
  struct Case {
    std::string Name;
    std::string Reply;
    Events Expected;
  };
  // The three bytes behind the reply check that its end was found exactly. A length taken too
  // short would put address or port bytes in front of "xyz", and one taken too long would swallow
  // part of it.
  const Events granted = {"SocksConnected(0)", "SessionConnected(0)", "Data(3,xyz)"};
  // A reply with a name takes 7 bytes plus the name: 11 characters give 18 bytes and 120 give 127.
  // With 121 it would be 128, one more than can be gathered, so it is refused on the strength of
  // the length byte. An IPv6 reply takes 4 + 16 + 2 = 22 bytes.
  const std::vector<Case> cases = {
      {"IPv4", kGranted5 + "xyz", granted},
      {"name", Bytes({5, 0, 0, 3, 11}) + "proxy.local" + Bytes({4, 0x38}) + "xyz", granted},
      // 127 bytes: the longest reply that can be gathered; the rest stays with the platform.
      {"name of 120", Bytes({5, 0, 0, 3, 120}) + name120 + Bytes({4, 0x38}) + "xyz", granted},
      {"IPv6", Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({4, 0x38}) + "xyz", granted},
      {"unknown type 5", Bytes({5, 0, 0, 5, 0}),
       Concat({"SocksConnected(0)"}, Failed(20011, "address type not supported"))},
      {"name of 121", Bytes({5, 0, 0, 3, 121}) + std::string(121, 'n') + Bytes({4, 0x38}),
       Concat({"SocksConnected(0)"},
              Failed(20001, "socks reply too long: bound name of 121 bytes"))},
      {"name of 255", Bytes({5, 0, 0, 3, 255}) + std::string(255, 'n') + Bytes({4, 0x38}),
       Concat({"SocksConnected(0)"},
              Failed(20001, "socks reply too long: bound name of 255 bytes"))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                                SocksStep::Expect(kRequest5), SocksStep::Reply(k.Reply)});
    Client c;
    c.Start(server.Port(), "5");
    // Waits for a number of events because the cases end differently: a granted one after 3 events
    // with the connection still open, a failed one after 4.
    ASSERT_TRUE(support::PumpUntil([&] { return c.Rec.Size() >= k.Expected.size(); }));
    EXPECT_EQ(c.Rec.Take(), k.Expected);
    c.Socket.Close();
  }
}

TEST(Socks5, AddressTypeIsJudgedOnceFiveBytesAreThere) {
  // The gate is never opened, so the server neither sends more nor closes by itself. The failure
  // has to come from the client, judging the type 7 in the fourth byte without waiting for an
  // address it could not measure.
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5),
                              SocksStep::Reply(Bytes({5, 0, 0, 7, 0})), SocksStep::AwaitGate()});
  Client c;
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilClosed());
  EXPECT_EQ(c.Rec.Take(),
            Concat({"SocksConnected(0)"}, Failed(20011, "address type not supported")));
}

// An IPv6 bound address is 16 bytes: the reply is complete only with all 22.
TEST(Socks5, IPv6BoundAddressIsGatheredWhole) {
  // 4 + 15 + 3 = 22 bytes: the address ::1 and port 0x0438. Cutting after 21 leaves out only the
  // low byte of the port, so a length that is off by one would be noticed.
  const std::string reply = Bytes({5, 0, 0, 4}) + std::string(15, '\0') + Bytes({1, 4, 0x38});
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(reply.substr(0, 21)),
                              SocksStep::AwaitGate(), SocksStep::Reply(reply.substr(21) + "ab")});
  Client c;
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilRead(2 + 21));  // the method selection, then the reply but one
  // Gives the socket the chance to act too early on 21 bytes. Without it, the comparison below
  // could pass merely because nothing had been handled yet.
  support::PumpPending();
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)"}));
  server.OpenGate();
  ASSERT_TRUE(c.PumpUntilHas("Data(2,ab)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SessionConnected(0)", "Data(2,ab)"}));
  c.Socket.Close();
}

// An IPv6 destination goes as address type 04 with its 16 bytes, whatever its spelling.
TEST(Socks5, IPv6DestinationIsSentAsAddressType4) {
  const std::string loopback6 = std::string(15, '\0') + Bytes({1});
  // 4 + 10 + 2 = 16 bytes, the full form of 2001:db8::a.
  const std::string doc =
      Bytes({0x20, 0x01, 0x0d, 0xb8}) + std::string(10, '\0') + Bytes({0, 0x0a});
  struct Case {
    const char* Addr;
    std::string Address;
  };
  // The first two spellings must lead to the same 16 bytes, which shows that the address is parsed
  // and not sent as text.
  const Case cases[] = {{"::1", loopback6}, {"0:0:0:0:0:0:0:1", loopback6}, {"2001:db8::a", doc}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Addr);
    // Unlike type 03, type 04 carries no length byte, since its size is fixed; the port follows
    // directly.
    ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                                SocksStep::Expect(Bytes({5, 1, 0, 4}) + k.Address + Bytes({0, 80})),
                                SocksStep::Reply(kGranted5)});
    Client c;
    c.Start(server.Port(), "5", k.Addr);
    ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)"}));
    c.Socket.Close();
  }
}

TEST(Socks5, EveryReplyCodeHasItsNumberAndText) {
  struct Case {
    int Rep;
    int Number;
    std::string Text;
  };
  // Codes 1 to 8 map to 20003 plus the code, so 5 gives 20008. From 9 on they share 20012, and
  // only the text still tells them apart, which is why both 9 and 255 are tried.
  const std::vector<Case> cases = {
      {1, 20004, "general SOCKS server failure"}, {2, 20005, "connection not allowed by ruleset"},
      {3, 20006, "network unreachable"},          {4, 20007, "host unreachable"},
      {5, 20008, "connection refused"},           {6, 20009, "time to live expired"},
      {7, 20010, "command not supported"},        {8, 20011, "address type not supported"},
      {9, 20012, "unassigned error #9"},          {255, 20012, "unassigned error #255"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Rep);
    // Two bytes decide: the rest of the reply never comes.
    EXPECT_EQ(RunToClose({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                          SocksStep::Expect(kRequest5), SocksStep::Reply(Bytes({5, k.Rep})),
                          SocksStep::AwaitGate()}),
              Concat({"SocksConnected(0)"}, Failed(k.Number, k.Text)));
  }
}

TEST(Socks5, WrongVersionInTheConnectReply) {
  // A single byte is sent and then the server stays silent, so the version has to be judged as
  // soon as the first byte is there, before the code arrives.
  EXPECT_EQ(RunToClose({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                        SocksStep::Expect(kRequest5), SocksStep::Reply(Bytes({4})),
                        SocksStep::AwaitGate()}),
            Concat({"SocksConnected(0)"}, Failed(20002, "socks version error")));
}

TEST(Socks5, MethodSelections) {
  struct Case {
    std::string Name;
    std::string Selection;
    Events Expected;
  };
  // Method 1 is one the client did not offer, and 0xFF is the server's way of declining them all;
  // both end in 20003. The spelling in the texts is what the socket reports and is compared
  // literally.
  const std::vector<Case> cases = {
      {"none acceptable", Bytes({5, 0xFF}),
       Failed(20003, "authentification method not acceptable")},
      {"GSSAPI", Bytes({5, 1}), Failed(20003, "authentification method not acceptable")},
      {"wrong version", Bytes({4, 0}), Failed(20002, "socks version error")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(RunToClose({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(k.Selection),
                          SocksStep::AwaitGate()}),
              Concat({"SocksConnected(0)"}, k.Expected));
  }
}

TEST(Socks5, MethodSelectionOneByteAtATime) {
  // The gate keeps the two bytes of the selection in separate reads. A lone 5 is a valid
  // beginning, so the socket must wait, neither failing nor sending its request.
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(Bytes({5})),
                              SocksStep::AwaitGate(), SocksStep::Reply(Bytes({0})),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5)});
  Client c;
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilRead(1));
  // Pumps whatever is still queued, so that the record below proves that one byte caused no event.
  support::PumpPending();
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)"}));
  server.OpenGate();
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SessionConnected(0)"}));
  EXPECT_EQ(server.Failure(), "");
  c.Socket.Close();
}

TEST(Socks5, UserNameAndPasswordAccepted) {
  // Version 1, then each value behind its own length byte: 2 + 4 + 1 + 6 = 13 bytes.
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({6}) + "secret";
  ScriptedSocksServer server({SocksStep::Expect(kGreetingUserPass),
                              SocksStep::Reply(kSelectUserPass), SocksStep::Expect(auth),
                              SocksStep::Reply(kAuthOk), SocksStep::Expect(kRequest5),
                              SocksStep::Reply(kGranted5)});
  Client c;
  c.Socket.SetSocksAuthentication(socksAuthenticateUsercode);
  c.Socket.SetSocksUsercode("user");
  c.Socket.SetSocksPassword("secret");
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SocksAuthState(socksAuthBegin)",
                                  "SocksAuthState(socksAuthSucceeded)", "SessionConnected(0)"}));
  c.Socket.Close();
  // Kept for the next connection.
  EXPECT_EQ(c.Socket.SocksAuthentication(), socksAuthenticateUsercode);
  // Unlike the server and the port, the authentication mode and the credentials are not reset when
  // a connection ends.
  EXPECT_EQ(c.Socket.SocksPassword(), "secret");
}

TEST(Socks5, AuthenticationReplyOneByteAtATime) {
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({6}) + "secret";
  ScriptedSocksServer server(
      {SocksStep::Expect(kGreetingUserPass), SocksStep::Reply(kSelectUserPass),
       SocksStep::Expect(auth), SocksStep::Reply(Bytes({1})), SocksStep::AwaitGate(),
       SocksStep::Reply(Bytes({0})), SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5)});
  Client c;
  c.Socket.SetSocksAuthentication(socksAuthenticateUsercode);
  c.Socket.SetSocksUsercode("user");
  c.Socket.SetSocksPassword("secret");
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilRead(3));  // the selection and the first byte of the reply
  support::PumpPending();
  // Begin is reported when the credentials go out, so it is already there while the status byte is
  // still awaited. Succeeded must not be.
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SocksAuthState(socksAuthBegin)"}));
  server.OpenGate();
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksAuthState(socksAuthSucceeded)", "SessionConnected(0)"}));
  EXPECT_EQ(server.Failure(), "");
  c.Socket.Close();
}

TEST(Socks5, AuthenticationReplyFailures) {
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({6}) + "secret";
  struct Case {
    std::string Name;
    std::string Reply;
    Events Expected;
  };
  // A wrong version is rejected with or without a status byte behind it. The last case carries a
  // success status and still fails, because this reply may have no bytes behind it; the reply to
  // the connect request differs, as its surplus is kept as data.
  const std::vector<Case> cases = {
      {"refused", Bytes({1, 1}), Failed(20015, "socks authentication failed")},
      {"wrong version", Bytes({5, 0}), Failed(20002, "socks version error")},
      {"wrong version alone", Bytes({5}), Failed(20002, "socks version error")},
      {"too long", Bytes({1, 0, 0}), Failed(20001, "too much data availaible")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const Events events =
        RunToClose({SocksStep::Expect(kGreetingUserPass), SocksStep::Reply(kSelectUserPass),
                    SocksStep::Expect(auth), SocksStep::Reply(k.Reply), SocksStep::AwaitGate()},
                   "5", socksAuthenticateUsercode);
    EXPECT_EQ(events, Concat({"SocksConnected(0)", "SocksAuthState(socksAuthBegin)"}, k.Expected));
    // Event texts may end up in an owner's log, so the password must not appear in any of them,
    // whatever the reason for the failure.
    for (const std::string& e : events) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
  }
}

TEST(Socks5, ServerChoosingUserNameAndPasswordGetsThemEvenIfNotOffered) {
  // Offered method 0; the credentials go out as they are.
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({6}) + "secret";
  // The greeting offers method 0 and the server answers with 2. The socket follows the server's
  // choice, so from here on the exchange is the same as if method 2 had been offered.
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectUserPass),
                              SocksStep::Expect(auth), SocksStep::Reply(kAuthOk),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5)});
  Client c;
  c.Socket.SetSocksUsercode("user");
  c.Socket.SetSocksPassword("secret");
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SocksAuthState(socksAuthBegin)",
                                  "SocksAuthState(socksAuthSucceeded)", "SessionConnected(0)"}));
  c.Socket.Close();
}

TEST(Socks5, CredentialsTooLongForAnUnofferedChoiceEndTheNegotiation) {
  // Not checked at Connect, since method 0 was offered; nothing is sent for them.
  ScriptedSocksServer server(
      {SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectUserPass)});
  Client c;
  // 100 + 26 = 126 bytes, one above the limit. With the 3 bytes of framing the message would take
  // 129 bytes, while the longest one allowed takes 128.
  c.Socket.SetSocksUsercode(std::string(100, 'u'));
  c.Socket.SetSocksPassword(std::string(26, 'p'));
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilClosed());
  // There is no socksAuthBegin in the sequence: the lengths are checked before the authentication
  // is announced.
  EXPECT_EQ(
      c.Rec.Take(),
      Concat({"SocksConnected(0)"},
             Failed(20001, "Socks user name and password too long: at most 125 bytes together")));
  ASSERT_TRUE(server.AwaitClientClosed());
  // Only the greeting has arrived, so not even a part of the credentials was sent.
  EXPECT_EQ(server.Received(), kGreetingNoAuth);
}

TEST(Socks5, ServerNotNeedingTheOfferedAuthentication) {
  ScriptedSocksServer server({SocksStep::Expect(kGreetingUserPass), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(kRequest5), SocksStep::Reply(kGranted5)});
  Client c;
  // No user name or password is set, and none is needed, since the server picks method 0. The
  // socket reports socksAuthNotNeeded because authentication was asked for; in the tests that
  // never asked for it, the same selection causes no such event.
  c.Socket.SetSocksAuthentication(socksAuthenticateUsercode);
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SocksAuthState(socksAuthNotNeeded)",
                                  "SessionConnected(0)"}));
  c.Socket.Close();
}

TEST(Socks5, ServerClosingDuringAuthentication) {
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({6}) + "secret";
  struct Case {
    std::string Name;
    SocksStep End;
    std::string Closed;
  };
  // The two ways of closing differ only in the final number: 0 for an orderly close and 10054, the
  // Winsock code for a connection reset by the peer.
  const std::vector<Case> cases = {
      {"orderly", SocksStep::Close(), "SessionClosed(0)"},
      {"reset", SocksStep::Reset(), "SessionClosed(10054)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The server ends the connection itself, so the script needs no gate. The sequence has neither
    // SocksError nor SessionConnected: a close during the authentication is reported as
    // socksAuthFailed followed by SessionClosed.
    EXPECT_EQ(RunToClose({SocksStep::Expect(kGreetingUserPass), SocksStep::Reply(kSelectUserPass),
                          SocksStep::Expect(auth), k.End},
                         "5", socksAuthenticateUsercode),
              (Events{"SocksConnected(0)", "SocksAuthState(socksAuthBegin)",
                      "SocksAuthState(socksAuthFailed)", k.Closed}));
  }
}

TEST(Socks5, ReadErrorDuringTheNegotiation) {
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::AwaitGate()});
  support::ScriptedSocketLibrary library;
  // Installed before the client is created and removed after it is destroyed, so the client's
  // socket calls go through the scripted library for its whole life.
  support::ScopedSocketLibrary installed(library);
  Client c;
  c.Start(server.Port(), "5");
  // The negotiation has to be under way before the failure is posted. By then the client's socket
  // has also been opened, and Opened().back() below picks it.
  ASSERT_TRUE(c.PumpUntilHas("SocksConnected(0)"));
  // The library reports the read as failed (the connection aborted).
  ASSERT_TRUE(library.PostSelectEvent(library.Opened().back(), platform::FD_READ, 10053));
  ASSERT_TRUE(c.PumpUntilClosed());
  // A platform error keeps its own number: 10053 goes through all three events instead of being
  // turned into one from the 20000 range.
  EXPECT_EQ(c.Rec.Take(), Concat({"SocksConnected(0)"}, Failed(10053, "data receive error")));
}

TEST(Socks5, LongestDestinationFitsTheRequest) {
  // 121 + 7 = 128 bytes, the longest request this test expects to go out whole.
  const std::string dest(121, 'd');
  const std::string request = Request5(dest);
  ASSERT_EQ(request.size(), 128u);
  ScriptedSocksServer server({SocksStep::Expect(kGreetingNoAuth), SocksStep::Reply(kSelectNoAuth),
                              SocksStep::Expect(request), SocksStep::Reply(kGranted5)});
  Client c;
  c.Start(server.Port(), "5", dest);
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  c.Socket.Close();
}

TEST(Socks5, LongestCredentialsFitTheRequest) {
  // 60 + 65 = 125 bytes, exactly the limit for both together, and 3 bytes of framing make 128. The
  // uneven split shows that the limit is on the sum and not on each value.
  const std::string user(60, 'u'), password(65, 'p');
  const std::string auth = Bytes({1, 60}) + user + Bytes({65}) + password;
  ASSERT_EQ(auth.size(), 128u);
  ScriptedSocksServer server({SocksStep::Expect(kGreetingUserPass),
                              SocksStep::Reply(kSelectUserPass), SocksStep::Expect(auth),
                              SocksStep::Reply(kAuthOk), SocksStep::Expect(kRequest5),
                              SocksStep::Reply(kGranted5)});
  Client c;
  c.Socket.SetSocksAuthentication(socksAuthenticateUsercode);
  c.Socket.SetSocksUsercode(user);
  c.Socket.SetSocksPassword(password);
  c.Start(server.Port(), "5");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  c.Socket.Close();
}

// --- Reaching the SOCKS server ----------------------------------------------------------------

TEST(SocksServer, Unreachable) {
  support::RefusingPort refusing;
  Client c;
  c.Start(refusing.Port(), "5");
  ASSERT_TRUE(c.PumpUntilClosed());
  // 10061 is Winsock's code for a refused connection. It appears in both connect events but not in
  // SessionClosed, and there is no SocksError, because no negotiation had begun.
  EXPECT_EQ(c.Rec.Take(),
            (Events{"SocksConnected(10061)", "SessionConnected(10061)", "SessionClosed(0)"}));
  // The settings are used up by a failed attempt too, so a retry has to set them again.
  EXPECT_EQ(c.Socket.SocksServer(), "");
}

TEST(SocksServer, WithoutOneTheConnectionIsDirect) {
  support::LoopbackListener listener;
  Client c;
  // Brings back the state changes that the constructor had switched off. The call comes before
  // OnDataSent is cleared, so that the clearing has the last word.
  support::RecordSocketEvents(c.Socket, c.Rec);  // with the state changes this time
  c.Socket.OnDataSent = nullptr;
  c.Socket.SetAddr("127.0.0.1");
  c.Socket.SetPort(listener.PortText());
  c.Socket.Connect();
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(peer.Write("direct"));
  ASSERT_TRUE(c.PumpUntilHas("Data(6,direct)"));
  // No SOCKS event appears between the state changes and SessionConnected, so the negotiation is
  // bypassed completely.
  EXPECT_EQ(
      c.Rec.Take(),
      (Events{"ChangeState(wsClosed,wsOpened)", "ChangeState(wsOpened,wsConnecting)",
              "ChangeState(wsConnecting,wsConnected)", "SessionConnected(0)", "Data(6,direct)"}));
  c.Socket.Close();
}

TEST(SocksServer, ARefusedAttemptLeavesNoNegotiationForTheNextConnection) {
  Client c;
  c.Socket.SetSocksServer("127.0.0.1");
  c.Socket.SetSocksPort("1080");
  c.Socket.SetPort("80");
  // The SOCKS settings are valid and pass their checks, so the attempt gets far enough to prepare
  // a negotiation before the core refuses it with 10022, Winsock's invalid argument.
  c.Socket.Connect();  // no Addr: refused by the core after the SOCKS checks
  EXPECT_EQ(c.Rec.Take(), (Events{"Error(10022)"}));

  support::LoopbackListener listener;
  // Clearing the server makes the next connection a direct one, whatever the refused attempt has
  // left set.
  c.Socket.SetSocksServer("");
  c.Socket.SetAddr("127.0.0.1");
  c.Socket.SetPort(listener.PortText());
  c.Socket.Connect();
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  // These two bytes are deliberately the same as a SOCKS 5 method selection. A negotiation left
  // over from the refused attempt would consume them, while a direct connection has to deliver
  // them as data.
  ASSERT_TRUE(peer.Write(Bytes({5, 0})));
  ASSERT_TRUE(c.PumpUntilHas("Data(2," + Bytes({5, 0}) + ")"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SessionConnected(0)", "Data(2," + Bytes({5, 0}) + ")"}));
  c.Socket.Close();
}

// --- SOCKS 4 and 4A -------------------------------------------------------------------------

TEST(Socks4, GrantedWithTheExactRequestAndDataBehind) {
  const std::string request =
      Bytes({0x04, 0x01, 0x00, 0x50, 0x0A, 0x00, 0x00, 0x01}) + "bob" + Bytes({0x00});
  // The reply is exactly 8 bytes long, so the 5 behind it belong to the owner even though they are
  // sent together with it.
  ScriptedSocksServer server({SocksStep::Expect(request), SocksStep::Reply(Reply4(90) + "hello")});
  Client c;
  c.Socket.SetSocksUsercode("bob");
  c.Start(server.Port(), "4");
  ASSERT_TRUE(c.PumpUntilHas("Data(5,hello)"));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)", "Data(5,hello)"}));
  c.Socket.Close();
  // The connection ran at level 4, so this shows the level going back to its default.
  EXPECT_EQ(c.Socket.SocksLevel(), "5");
}

TEST(Socks4, Level4AWithTheExactRequest) {
  // A 7-character host name, port 80, no user code: 17 bytes.
  const std::string request =
      Bytes({0x04, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00}) + "example" + Bytes({0x00});
  ASSERT_EQ(request.size(), 17u);
  ScriptedSocksServer server({SocksStep::Expect(request), SocksStep::Reply(Reply4(90))});
  Client c;
  // The level is given in lower case here, while other tests use "4A"; both must select the same
  // request.
  c.Start(server.Port(), "4a", "example");
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)", "SessionConnected(0)"}));
  c.Socket.Close();
}

TEST(Socks4, LongestValuesFitTheRequest) {
  struct Case {
    std::string Level, User, Dest, Request;
  };
  // At level 4 the request takes 9 bytes besides the user code: 119 + 9 = 128. At 4A it takes 10
  // besides the two values: 59 + 59 + 10 = 128.
  const std::string user119(119, 'u'), user59(59, 'u'), dest59(59, 'd');
  const std::vector<Case> cases = {
      {"4", user119, "10.0.0.1", Request4(user119)},
      {"4A", user59, dest59,
       Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + user59 + Bytes({0}) + dest59 + Bytes({0})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Level);
    ASSERT_EQ(k.Request.size(), 128u);
    ScriptedSocksServer server({SocksStep::Expect(k.Request), SocksStep::Reply(Reply4(90))});
    Client c;
    c.Socket.SetSocksUsercode(k.User);
    c.Start(server.Port(), k.Level, k.Dest);
    ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
    EXPECT_EQ(server.Failure(), "");
    c.Socket.Close();
  }
}

TEST(Socks4, ReplyCodes) {
  struct Case {
    std::string Reply;
    Events Expected;
  };
  // Codes 91 to 93 have numbers of their own, and the others tried here share 20012 with the code
  // in the text. The last case has the granting code 90, but its first byte is 4 where a reply
  // must have 0, so the version check has to come first.
  const std::vector<Case> cases = {
      {Reply4(91), Failed(20016, "request rejected or failed")},
      {Reply4(92), Failed(20008, "connection refused")},
      {Reply4(93), Failed(20015, "authentification failed")},
      {Reply4(94), Failed(20012, "unassigned error #94")},
      {Reply4(0), Failed(20012, "unassigned error #0")},
      {Reply4(255), Failed(20012, "unassigned error #255")},
      {Bytes({4, 90, 0, 0, 0, 0, 0, 0}), Failed(20002, "socks version error")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(support::HexBytes(k.Reply));
    for (const std::string level : {"4", "4A"}) {
      SCOPED_TRACE(level);
      // Both levels must treat replies alike, but their requests differ: 4A sends even a dotted
      // address as a name behind the user code, whereas level 4 puts it into the four address
      // bytes. The user code is the one RunToClose sets.
      const std::string request = level == "4" ? Request4("user")
                                               : Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "user" +
                                                     Bytes({0}) + "10.0.0.1" + Bytes({0});
      EXPECT_EQ(RunToClose(
                    {SocksStep::Expect(request), SocksStep::Reply(k.Reply), SocksStep::AwaitGate()},
                    level),
                Concat({"SocksConnected(0)"}, k.Expected));
    }
  }
}

TEST(Socks4, ReplyGatheredAcrossReads) {
  // 3 + 5 = 8 bytes. The granting code 90 is already in the first part, yet the connection may not
  // count as granted until the rest has come; otherwise the late zeros would reach the owner as
  // data.
  ScriptedSocksServer server({SocksStep::Expect(Request4("")), SocksStep::Reply(Bytes({0, 90, 0})),
                              SocksStep::AwaitGate(), SocksStep::Reply(Bytes({0, 0, 0, 0, 0}))});
  Client c;
  c.Start(server.Port(), "4");
  ASSERT_TRUE(c.PumpUntilRead(3));
  support::PumpPending();
  EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)"}));
  server.OpenGate();
  ASSERT_TRUE(c.PumpUntilHas("SessionConnected(0)"));
  EXPECT_EQ(c.Rec.Take(), (Events{"SessionConnected(0)"}));
  c.Socket.Close();
}

// SOCKS 4 has room for IPv4 only, and 4A would pass the literal on as a name: both refuse
// before anything is sent, with a reason that says so.
TEST(Socks4, IPv6DestinationIsRefusedWithItsReason) {
  for (const char* level : {"4", "4A"}) {
    SCOPED_TRACE(level);
    // With an empty script the server only accepts the connection; it expects no bytes and sends
    // none.
    ScriptedSocksServer server({});
    Client c;
    c.Start(server.Port(), level, "::1");
    ASSERT_TRUE(c.PumpUntilClosed());
    // Failed does not fit here, because a refusal on the client's own side goes from SocksError to
    // SessionClosed without SessionConnected. The text repeats the level and the address as they
    // were given.
    EXPECT_EQ(c.Rec.Take(), (Events{"SocksConnected(0)",
                                    std::string("SocksError(20011,address type not supported: "
                                                "SOCKS ") +
                                        level + " cannot reach the IPv6 address ::1 (SOCKS 5 can))",
                                    "SessionClosed(20011)"}));
    // Waiting for the close first makes the empty Received below conclusive rather than merely
    // early.
    ASSERT_TRUE(server.AwaitClientClosed());
    EXPECT_EQ(server.Received(), "");
  }
}

TEST(Socks4, DestinationThatCannotBeResolved) {
  support::ScriptedSocketLibrary library;
  // Replaces the name lookup, so the test does not depend on the machine's DNS. 11001 is Winsock's
  // host not found, and it has to be set as the last error because a null result alone carries no
  // reason; the message below ends with that number.
  library.GetHostByName = [&](const char*) -> hostent* {
    library.WSASetLastError(11001);
    return nullptr;
  };
  support::ScopedSocketLibrary installed(library);
  ScriptedSocksServer server({});
  Client c;
  // Level 4 has room for an address only, so the client must resolve the name itself. The lookup
  // runs after the SOCKS server has been reached, which is why SocksConnected(0) precedes the
  // error.
  c.Start(server.Port(), "4", "nowhere.invalid");
  ASSERT_TRUE(c.PumpUntilClosed());
  EXPECT_EQ(c.Rec.Take(),
            (Events{"SocksConnected(0)",
                    "SocksError(20017,ESocketException WSocketResolveHost: Cannot convert host "
                    "address 'nowhere.invalid', Error #11001)",
                    "SessionClosed(20017)"}));
  ASSERT_TRUE(server.AwaitClientClosed());
  EXPECT_EQ(server.Received(), "");  // no request went out
}

}  // namespace
