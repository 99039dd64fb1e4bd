// The HTTP client over IPv6: bracketed literals in the URL and the proxy setting, names
// that resolve to IPv6 only, and moving on to the next address of a name when one refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "support/HttpEvents.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

using support::ScriptedReply;
using Events = std::vector<std::string>;

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

class HttpIPv6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    Client.OnConnectAddress = [this](THttpCli*, const std::string& Address, const std::string& Port,
                                     std::uint16_t Error) {
      Tried.push_back(Address + " " + Port + " " + std::to_string(Error));
    };
  }

  int GetCode(std::string* Message = nullptr) { return support::GetCode(Client, Message); }
  // The lines of the one request the server got, the request line first.
  std::vector<std::string> RequestLines(const support::ScriptedHttpServer& Server) {
    const auto requests = Server.Requests();
    return requests.empty() ? std::vector<std::string>{} : requests.front().Lines();
  }

  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scope{Library};
  THttpCli Client;
  support::HttpEventLog Log;
  std::vector<std::string> Tried;
};

TEST_F(HttpIPv6Test, BracketedLiteralReachesTheServerWithBracketsInHost) {
  support::ScriptedHttpServer Server(true);
  Server.Add(ScriptedReply::Canned(kOk));
  Client.SetURL(Server.Url("/x?a=1"));
  EXPECT_EQ(GetCode(), 0);
  EXPECT_EQ(Client.StatusCode(), 200);
  const auto lines = RequestLines(Server);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "GET /x?a=1 HTTP/1.0");
  EXPECT_TRUE(Log.Events.Has("Command(Host: [::1])") ||
              Log.Events.Has("Command(Host: [::1]:" + Server.PortText() + ")"));
  EXPECT_TRUE(Tried.empty());  // one address: nothing to announce
}

TEST_F(HttpIPv6Test, ProxyGivenAsBracketedLiteralGetsTheAbsoluteTarget) {
  support::ScriptedHttpServer Proxy(true);
  Proxy.Add(ScriptedReply::Canned(kOk));
  for (const std::string& setting : {"[::1]:" + Proxy.PortText(), std::string("[::1]")}) {
    SCOPED_TRACE(setting);
    Client.SetProxy(setting);
    Client.SetProxyPort(Proxy.PortText());
    Client.SetURL("http://[2001:db8::7]:8080/doc");
    EXPECT_EQ(GetCode(), 0);
    Proxy.Add(ScriptedReply::Canned(kOk));
  }
  const auto requests = Proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests)
    EXPECT_EQ(r.RequestLine(), "GET http://[2001:db8::7]:8080/doc HTTP/1.0");
}

TEST_F(HttpIPv6Test, ZoneOfALiteralStaysOnThisMachine) {
  // Sent to the proxy, the zone would mean nothing at the other end.
  support::ScriptedHttpServer Proxy(true);
  Proxy.Add(ScriptedReply::Canned(kOk));
  Client.SetProxy("[::1]:" + Proxy.PortText());
  Client.SetURL("http://[fe80::1%25eth0]:81/x");
  EXPECT_EQ(GetCode(), 0);
  const auto lines = RequestLines(Proxy);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET http://[fe80::1]:81/x HTTP/1.0");
  EXPECT_TRUE(Log.Events.Has("Command(Host: [fe80::1])") ||
              Log.Events.Has("Command(Host: [fe80::1]:81)"));
}

TEST_F(HttpIPv6Test, NameThatResolvesToIPv6Only) {
  support::ScriptedHttpServer Server(true);
  Server.Add(ScriptedReply::Canned(kOk));
  support::ResolveFrom(Library, {{"six.test", {"::1"}}});
  Client.SetURL("http://six.test:" + Server.PortText() + "/six");
  EXPECT_EQ(GetCode(), 0);
  EXPECT_EQ(Client.StatusCode(), 200);
  const auto lines = RequestLines(Server);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /six HTTP/1.0");
  EXPECT_TRUE(Tried.empty());
}

TEST_F(HttpIPv6Test, RefusedFirstAddressFallsBackToTheNext) {
  // Each order: the refusing address first, the listening one second.
  for (bool serverOnIPv6 : {false, true}) {
    SCOPED_TRACE(serverOnIPv6 ? "server on ::1" : "server on 127.0.0.1");
    Tried.clear();
    // One port number, held in both families for the whole case: the server listens in one,
    // the other refuses.
    const support::RefusingPort Held = support::RefusingPort::InBothFamilies(true);
    support::ScriptedHttpServer Server(serverOnIPv6, Held.Port());
    Server.Add(ScriptedReply::Canned(kOk));
    const std::string refused = serverOnIPv6 ? "127.0.0.1" : "::1";
    const std::string working = serverOnIPv6 ? "::1" : "127.0.0.1";
    support::ResolveFrom(Library, {{"dual.test", {refused, working}}});
    Client.SetURL("http://dual.test:" + Server.PortText() + "/x");
    EXPECT_EQ(GetCode(), 0);
    EXPECT_EQ(Client.StatusCode(), 200);
    const std::string p = " " + Server.PortText();
    EXPECT_EQ(Tried, (std::vector<std::string>{refused + p + " 0", refused + p + " 10061",
                                               working + p + " 0"}));
    EXPECT_EQ(Server.Connections(), 1);
    EXPECT_EQ(Log.RequestDone, serverOnIPv6 ? 2 : 1);
  }
}

TEST_F(HttpIPv6Test, EveryAddressRefusedEndsWithTheLastRefusal) {
  const support::RefusingPort Refusing = support::RefusingPort::InBothFamilies();
  support::ResolveFrom(Library, {{"dual.test", {"::1", "127.0.0.1"}}});
  Client.SetURL("http://dual.test:" + Refusing.PortText() + "/x");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Connection refused (Error #10061)");
  const std::string p = " " + Refusing.PortText();
  EXPECT_EQ(Tried, (std::vector<std::string>{"::1" + p + " 0", "::1" + p + " 10061",
                                             "127.0.0.1" + p + " 0"}));
  support::PumpPending();
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,10061)");
}

// A name with one IPv4 address runs exactly as a dotted address does: the same events.
TEST_F(HttpIPv6Test, SingleIPv4AddressNameBehavesAsBefore) {
  support::ScriptedHttpServer Server;
  support::ResolveFrom(Library, {{"four.test", {"127.0.0.1"}}});
  auto Run = [&](const std::string& Host) {
    Log.Events.Clear();
    Server.Add(ScriptedReply::Canned(kOk));
    Client.SetURL("http://" + Host + ":" + Server.PortText() + "/x");
    EXPECT_EQ(GetCode(), 0);
    support::PumpPending();
    Events events = support::FoldData(Log.Events.Take());
    for (std::string& e : events)
      if (e.rfind("Command(Host: ", 0) == 0) e = "Command(Host: ...)";
    return events;
  };
  EXPECT_EQ(Run("four.test"), Run("127.0.0.1"));
  EXPECT_TRUE(Tried.empty());

  // Refused: the same failure as today, with no address announced.
  support::RefusingPort Refusing;
  Client.SetURL("http://four.test:" + Refusing.PortText() + "/");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Connection refused (Error #10061)");
  EXPECT_TRUE(Tried.empty());
}

// Through SOCKS the SOCKS server is what is connected to: its refusal is final.
TEST_F(HttpIPv6Test, NoFallbackThroughSocks) {
  support::RefusingPort Socks;
  support::ResolveFrom(Library, {{"dual.test", {"::1", "127.0.0.1"}}});
  Client.SetSocksServer("127.0.0.1");
  Client.SetSocksPort(Socks.PortText());
  Client.SetURL("http://dual.test:80/x");
  EXPECT_EQ(GetCode(), 404);
  EXPECT_EQ(Client.ReasonPhrase(), "Connection refused (Error #10061)");
  EXPECT_EQ(Tried, (std::vector<std::string>{"::1 80 0"}));
}

// A handler that aborts while an address is announced ends the request there.
TEST_F(HttpIPv6Test, AbortFromTheAddressEventStopsTheFallback) {
  const support::RefusingPort Refusing = support::RefusingPort::InBothFamilies();
  support::ResolveFrom(Library, {{"dual.test", {"::1", "127.0.0.1"}}});
  Client.OnConnectAddress = [this](THttpCli* C, const std::string& Address, const std::string&,
                                   std::uint16_t Error) {
    Tried.push_back(Address + " " + std::to_string(Error));
    if (Error != 0) C->Abort();
  };
  Client.SetURL("http://dual.test:" + Refusing.PortText() + "/x");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Connection aborted on request");
  EXPECT_EQ(Tried, (std::vector<std::string>{"::1 0", "::1 10061"}));
  support::PumpPending();
  EXPECT_EQ(Log.RequestDone, 1);
}

}  // namespace
