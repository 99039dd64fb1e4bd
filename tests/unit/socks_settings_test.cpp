// The SOCKS settings of the socket component: their checks and texts, the defaults that
// every close restores, and the refusals that Connect makes before it opens anything.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/SocksWSocket.h"
#include "support/EventRecorder.h"
#include "support/SocksEvents.h"

namespace {

using support::EventRecorder;

// The component with its state under the test's control, so that "not closed" needs no
// connection.
class SettingsSocket : public TCustomSocksWSocket {
 public:
  using TCustomWSocket::ChangeState;
};

// What a report raises when no OnError handler is installed; empty when nothing was raised.
template <typename Action>
std::string Raised(Action&& action) {
  try {
    action();
  } catch (const ESocketException& E) {
    return E.what();
  }
  return std::string();
}

TEST(SocksSettings, StartsWithLevel5NoAuthenticationAndNoServer) {
  TCustomSocksWSocket s;
  EXPECT_EQ(s.SocksServer(), "");
  EXPECT_EQ(s.SocksPort(), "");
  EXPECT_EQ(s.SocksLevel(), "5");
  EXPECT_EQ(s.SocksAuthentication(), socksNoAuthentication);
  EXPECT_EQ(s.SocksUsercode(), "");
  EXPECT_EQ(s.SocksPassword(), "");
}

TEST(SocksSettings, LevelAcceptsOnly4And4AAnd5) {
  struct Case {
    std::string Value;
    std::string Stored;  // empty: refused, the level stays "4"
  };
  const std::vector<Case> cases = {
      {"4", "4"}, {"5", "5"}, {"4A", "4A"}, {"4a", "4A"}, {"6", ""},  {"", ""},
      {" 5", ""}, {"5 ", ""}, {"4B", ""},   {"45", ""},   {"A4", ""}, {"socks5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value '" + c.Value + "'");
    TCustomSocksWSocket s;
    s.SetSocksLevel("4");
    const std::string raised = Raised([&] { s.SetSocksLevel(c.Value); });
    if (c.Stored.empty()) {
      EXPECT_EQ(raised, "Invalid socks level. Must be 4, 4A or 5.");
      EXPECT_EQ(s.SocksLevel(), "4");
    } else {
      EXPECT_EQ(raised, "");
      EXPECT_EQ(s.SocksLevel(), c.Stored);
    }
  }
}

TEST(SocksSettings, ServerAndPortAreTrimmed) {
  TCustomSocksWSocket s;
  s.SetSocksServer("  proxy.local\t ");
  s.SetSocksPort(" 1080 ");
  EXPECT_EQ(s.SocksServer(), "proxy.local");
  EXPECT_EQ(s.SocksPort(), "1080");
}

TEST(SocksSettings, WhileNotClosedTheSettersRefuseAndKeepTheValue) {
  SettingsSocket s;
  s.SetSocksServer("10.1.1.1");
  s.SetSocksPort("1080");
  s.SetSocksLevel("4");
  for (TSocketState state : {wsOpened, wsConnecting, wsConnected}) {
    SCOPED_TRACE(static_cast<int>(state));
    s.ChangeState(state);
    EXPECT_EQ(Raised([&] { s.SetSocksServer("10.2.2.2"); }),
              "Can't change socks server if not closed");
    EXPECT_EQ(Raised([&] { s.SetSocksPort("1081"); }), "Can't change socks port if not closed");
    // The state is tested before the value.
    EXPECT_EQ(Raised([&] { s.SetSocksLevel("6"); }), "Can't change socks level if not closed");
    EXPECT_EQ(Raised([&] { s.SetSocksLevel("5"); }), "Can't change socks level if not closed");
    EXPECT_EQ(s.SocksServer(), "10.1.1.1");
    EXPECT_EQ(s.SocksPort(), "1080");
    EXPECT_EQ(s.SocksLevel(), "4");
  }
  s.ChangeState(wsClosed);
}

TEST(SocksSettings, WithAnOnErrorHandlerARefusalRaisesTheEventInstead) {
  SettingsSocket s;
  EventRecorder rec;
  s.OnError = [&](TCustomWSocket*) { rec.Add("Error"); };
  EXPECT_EQ(Raised([&] { s.SetSocksLevel("3"); }), "");
  s.ChangeState(wsConnected);
  EXPECT_EQ(Raised([&] { s.SetSocksServer("x"); }), "");
  s.ChangeState(wsClosed);
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Error", "Error"}));
  EXPECT_EQ(s.SocksLevel(), "5");
  EXPECT_EQ(s.SocksServer(), "");
}

TEST(SocksSettings, EveryCloseClearsServerPortAndLevelButKeepsTheCredentials) {
  SettingsSocket s;
  s.SetSocksServer("127.0.0.1");
  s.SetSocksPort("1080");
  s.SetSocksLevel("4A");
  s.SetSocksUsercode("alice");
  s.SetSocksPassword("pw");
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.ChangeState(wsConnected);
  s.Close();  // no socket: the state goes back to wsClosed and the defaults are applied
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(s.SocksServer(), "");
  EXPECT_EQ(s.SocksPort(), "");
  EXPECT_EQ(s.SocksLevel(), "5");
  EXPECT_EQ(s.SocksUsercode(), "alice");
  EXPECT_EQ(s.SocksPassword(), "pw");
  EXPECT_EQ(s.SocksAuthentication(), socksAuthenticateUsercode);
}

// --- Connect's refusals: nothing is opened, no state changes -------------------------------

class SocksConnectRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordSocksEvents(s, rec);
    s.OnError = nullptr;  // the texts come as exceptions
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort("1");
    s.SetAddr("10.0.0.1");
    s.SetPort("80");
  }
  // Connects and returns the refusal's text; checks that nothing else happened.
  std::string Refusal() {
    std::string text = Raised([&] { s.Connect(); });
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(rec.Take(), std::vector<std::string>{});
    return text;
  }

  TCustomSocksWSocket s;
  EventRecorder rec;
};

TEST_F(SocksConnectRefusal, OnlyTcpGoesThroughASocksServer) {
  s.SetProto("udp");
  EXPECT_EQ(Refusal(), "tcp is the only protocol supported thru socks server");
}

TEST_F(SocksConnectRefusal, ResolutionFailuresCarryTheirMessage) {
  s.SetSocksPort("");
  EXPECT_EQ(Refusal(), "connect: WSocketResolvePort: Invalid Port.");
}

TEST_F(SocksConnectRefusal, ValuesThatDoNotFitTheRequestsAreRefused) {
  struct Case {
    std::string Level;
    std::size_t User, Dest, Password;
    bool Authenticate;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"5", 0, 122, 0, false, "Socks destination too long: 122 bytes, at most 121 at level 5"},
      {"5", 0, 300, 0, false, "Socks destination too long: 300 bytes, at most 121 at level 5"},
      {"5", 60, 8, 66, true, "Socks user name and password too long: at most 125 bytes together"},
      {"5", 0, 8, 256, true, "Socks user name and password too long: at most 125 bytes together"},
      {"4", 120, 8, 0, false, "Socks user code too long: 120 bytes, at most 119 at level 4"},
      {"4A", 60, 59, 0, false,
       "Socks user code and destination too long: 119 bytes together, at most 118 at level 4A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort("1");
    s.SetSocksLevel(c.Level);
    s.SetSocksUsercode(std::string(c.User, 'u'));
    s.SetSocksPassword(std::string(c.Password, 'p'));
    s.SetSocksAuthentication(c.Authenticate ? socksAuthenticateUsercode : socksNoAuthentication);
    s.SetAddr(std::string(c.Dest, 'd'));
    const std::string text = Refusal();
    EXPECT_EQ(text, c.Text);
    // The password is a secret: no refusal shows it.
    if (c.Password > 0) {
      EXPECT_EQ(text.find(std::string(c.Password, 'p')), std::string::npos);
    }
  }
}

TEST(SocksSettings, ABlankServerMeansADirectConnection) {
  TCustomSocksWSocket s;
  s.SetSocksServer("   ");
  s.SetSocksPort("");  // would be refused through a SOCKS server
  EXPECT_EQ(s.SocksServer(), "");
  EXPECT_EQ(Raised([&] { s.Connect(); }), "Connect: No Port Specified");
}

}  // namespace
