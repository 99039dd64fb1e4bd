// The socket component's TLS layer against a TLS server on loopback, with a certificate
// authority made for the test: the handshake and its failures, data both ways, bytes
// queued before the handshake ended, TLS through a SOCKS 5 relay, and handlers that abort
// or destroy the socket in the middle.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"
#include "support/PeerTempDir.h"
#include "support/Pump.h"
#include "support/ScriptedSocksServer.h"
#include "support/SocketEvents.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::CertificateRequest;
using support::EventRecorder;
using support::PumpPending;
using support::PumpUntil;
using support::TlsConnection;
using support::TlsServerOptions;
using support::TlsTestServer;
using Events = std::vector<std::string>;

// Fills n bytes from their index, so a lost, doubled or moved block shows in a comparison. The i /
// 251 term breaks the period of 256 that i * 7 alone would have: byte 0 is 0, while byte 256 is
// (1792 + 1) & 0xFF = 1.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Matches the start of an event, so a test can wait for "SessionClosed(" without knowing which
// error number will follow.
bool HasPrefix(const EventRecorder& r, const std::string& p) {
  for (const std::string& e : r.Events())
    if (e.rfind(p, 0) == 0) return true;
  return false;
}

std::string Joined(const EventRecorder& r) {
  std::string all;
  for (const std::string& e : r.Events()) all += e + " ";
  return all;
}

// Gives the number of recorded events when e is absent, not a negative value. A caller comparing
// two positions must know that at least one of the events is there, or two absent events look
// equal.
std::ptrdiff_t IndexOf(const EventRecorder& r, const std::string& e) {
  const auto& v = r.Events();
  return std::find(v.begin(), v.end(), e) - v.begin();
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "brindle-tls-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // mutable buffer; templ holds the real path only after this call.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Path_ = templ;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

// Fixture for a client socket pumped on the test's own thread: events go to rec, and the bytes
// read go to received. The member order matters, because pki writes into dir and must be
// constructed after it.
class TlsSocketTest : public ::testing::Test {
 protected:
  // Tests that put a new TWSocket into sock call this again by hand, because the handlers belong
  // to the socket object and go with the old one.
  void SetUp() override {
    support::RecordSocketEvents(*sock, rec);
    // State changes are kept out of rec, so that tests can compare its whole list of events; a
    // test that needs them sets its own handler after this.
    sock->OnChangeState = nullptr;
    sock->OnTlsHandshakeDone = [this](TCustomWSocket*, std::uint16_t e) {
      rec.Add("TlsHandshakeDone(" + std::to_string(e) + ")");
    };
    // Replaces the handler for data, so reads fill received instead of rec. One call takes at most
    // 8193 bytes: a full TLS record of 16384 needs more than one, which leaves decrypted bytes in
    // the session between calls.
    sock->OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
      char buf[8193];
      const std::int32_t n = s->ReceiveBytes(buf, sizeof buf);
      // The check also protects the cast: a negative result would turn into a huge size_t.
      if (n > 0) received.append(buf, static_cast<std::size_t>(n));
    };
  }
  void TearDown() override {
    // The socket goes before the pump runs, so notifications still queued for it are handled while
    // it no longer exists, and before rec and received are destroyed.
    sock.reset();
    PumpPending();
  }

  // Connects to 127.0.0.1:Port with TLS on, checking the name Name.
  void ConnectTls(std::uint16_t Port, const std::string& Name, bool Trust = true) {
    sock->SetAddr("127.0.0.1");
    sock->SetPort(std::to_string(Port));
    sock->SetProto("tcp");
    sock->SetTlsEnabled(true);
    sock->SetTlsServerName(Name);
    // Without Trust the connection gets no CA file of its own, and the system's trust decides
    // about the certificate.
    sock->SetTlsCaFile(Trust ? pki.CaFile() : std::string());
    sock->Connect();
  }

  // Also returns true when the connection ended in failure, so a failed handshake stops the wait
  // at once instead of running into the timeout. Callers must then check for SessionConnected(0)
  // themselves.
  bool WaitConnectedOrClosed() {
    return PumpUntil(
        [&] { return rec.Has("SessionConnected(0)") || HasPrefix(rec, "SessionClosed("); });
  }

  TempDir dir;
  support::TestPki pki{dir.Path()};
  EventRecorder rec;
  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  std::string received;
};

TEST_F(TlsSocketTest, VerifiedHandshakeCarriesLargeDataBothWaysByteForByte) {
  // The sizes are no multiple of the 16384 bytes a TLS record can hold: the upload is 192 full
  // records and 17 bytes, the download 128 full records and 5 bytes, so a short last record is
  // covered both ways.
  const std::string upload = Pattern(3 * 1024 * 1024 + 17);
  const std::string download = Pattern(2 * 1024 * 1024 + 5);
  std::string serverGot;
  TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& c) {
    // The server reads the whole upload before it writes, so the download can start only when the
    // last uploaded byte has arrived.
    serverGot = c.Read(upload.size());
    c.Write(download);
    c.Shutdown();
  });
  ConnectTls(server.Port(), "localhost");
  ASSERT_TRUE(WaitConnectedOrClosed()) << Joined(rec);
  ASSERT_TRUE(rec.Has("SessionConnected(0)")) << Joined(rec) << sock->TlsErrorText();
  // The two events must be neighbours. SessionConnected(0) is known to be present here, so a
  // missing TlsHandshakeDone(0) gives the list's size plus one and cannot match.
  EXPECT_EQ(IndexOf(rec, "TlsHandshakeDone(0)") + 1, IndexOf(rec, "SessionConnected(0)"));
  EXPECT_TRUE(sock->TlsActive());
  const TTlsInfo& info = sock->TlsInfo();
  EXPECT_TRUE(info.Verified);
  EXPECT_EQ(info.Protocol, "TLSv1.3");
  EXPECT_FALSE(info.Cipher.empty());
  EXPECT_NE(info.Subject.find("CN = localhost"), std::string::npos) << info.Subject;
  EXPECT_NE(info.Issuer.find("Brindlewick Test CA"), std::string::npos) << info.Issuer;
  EXPECT_NE(info.NotAfter.find(" UTC"), std::string::npos) << info.NotAfter;

  // Send takes the whole buffer in one call and reports its full length, although the bytes leave
  // later, while the loop below pumps.
  ASSERT_EQ(sock->Send(upload.data(), static_cast<std::int32_t>(upload.size())),
            static_cast<std::int32_t>(upload.size()));
  ASSERT_TRUE(
      PumpUntil([&] { return received.size() >= download.size(); }, std::chrono::seconds(60)))
      << received.size();
  // The comparison is made inside EXPECT_TRUE so that a failure does not print megabytes of binary
  // data, as EXPECT_EQ would.
  EXPECT_TRUE(received == download);
  // serverGot is filled by the server's handler before it shuts the session down, so it is read
  // here only after the close has been seen.
  ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); }));
  EXPECT_EQ(serverGot.size(), upload.size());
  EXPECT_TRUE(serverGot == upload);
  ASSERT_EQ(server.Sessions().size(), 1u);
  EXPECT_EQ(server.Sessions()[0].ServerName, "localhost");
}

TEST_F(TlsSocketTest, RecordsTheSystemCannotTakeYetLeaveLaterInOrder) {
  // The server reads nothing until the client has sealed everything: most records wait in
  // the session and leave over many write notifications, with more data sent behind them.
  const std::string first = Pattern(6 * 1024 * 1024 + 3);
  const std::string second = Pattern(70001);
  // sealed holds the server back until both sends have been made; got carries the bytes back from
  // the server's handler to the test.
  std::promise<void> sealed;
  std::shared_future<void> go = sealed.get_future().share();
  std::promise<std::string> got;
  std::future<std::string> serverGot = got.get_future();
  TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& c) {
    c.Write("ready");
    // Between "ready" and this release the server takes nothing off the connection, so the
    // system's buffers fill and the rest of the 6 MiB has to wait on the client's side.
    go.wait();
    got.set_value(c.Read(first.size() + second.size()));
  });
  ConnectTls(server.Port(), "localhost");
  ASSERT_TRUE(WaitConnectedOrClosed()) << Joined(rec);
  ASSERT_TRUE(rec.Has("SessionConnected(0)")) << Joined(rec) << sock->TlsErrorText();
  ASSERT_TRUE(PumpUntil([&] { return received == "ready"; })) << received;
  ASSERT_EQ(sock->Send(first.data(), static_cast<std::int32_t>(first.size())),
            static_cast<std::int32_t>(first.size()));
  // Sent while records of the first block are still waiting. If these bytes overtook them, the
  // final comparison with first + second would fail.
  ASSERT_EQ(sock->Send(second.data(), static_cast<std::int32_t>(second.size())),
            static_cast<std::int32_t>(second.size()));
  sealed.set_value();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("DataSent(0)"); }, std::chrono::seconds(60)))
      << Joined(rec);
  // Polls the future with a zero wait instead of blocking in get(): the client's waiting records
  // leave while this thread pumps, and a blocked thread would keep the server from ever getting
  // its last bytes.
  ASSERT_TRUE(PumpUntil(
      [&] { return serverGot.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const std::string bytes = serverGot.get();
  EXPECT_EQ(bytes.size(), first.size() + second.size());
  EXPECT_TRUE(bytes == first + second);
}

TEST_F(TlsSocketTest, DecryptedBytesStillHeldWhenTheServerClosesAreAllDelivered) {
  // All of it, the session's end and the stream's end wait in the system before the client
  // reads anything: the close is seen while the session still holds decrypted records.
  const std::string download = Pattern(120 * 1024 + 3);
  std::promise<void> ended;
  TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& c) {
    // Waits for the client's byte, which the client sends after its handshake is done, so none of
    // the download can arrive before the test has stopped pumping.
    c.Read(1);
    // The download must fit into the system's socket buffers, as the client reads nothing
    // meanwhile. With a much larger one this write could wait for the client while the test waits
    // for ended.
    c.Write(download);
    c.Shutdown();
    c.EndStream();
    ended.set_value();
  });
  ConnectTls(server.Port(), "localhost");
  ASSERT_TRUE(WaitConnectedOrClosed()) << Joined(rec);
  ASSERT_TRUE(rec.Has("SessionConnected(0)")) << Joined(rec) << sock->TlsErrorText();
  // The length 1 sends just the "g", which is the one byte the server waits for.
  ASSERT_EQ(sock->Send("go", 1), 1);
  // Generous bound, only so that a broken client fails the test instead of hanging it.
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The first pump since the server finished: data, close_notify and the end of the stream are all
  // met together, and the close may be reported only after the data has been handed over.
  ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); })) << Joined(rec);
  EXPECT_EQ(received.size(), download.size());
  EXPECT_TRUE(received == download);
}

TEST_F(TlsSocketTest, BytesSentDuringTheHandshakeFollowItAndOnlyThen) {
  std::string serverGot;
  TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& c) {
    // The server answers after it has the line, so once the client has "ok\n", serverGot is
    // complete.
    serverGot = c.ReadUntil("\n");
    c.Write("ok\n");
  });
  // Set after SetUp cleared it and before Connect. The text is handed over in the clear while no
  // keys exist yet, so the socket has to hold it and seal it once the handshake has ended.
  sock->OnChangeState = [&](TCustomWSocket* s, TSocketState, TSocketState now) {
    // Connected at the TCP level: the handshake has only begun.
    if (now == wsConnected) s->SendText("early bytes\n");
  };
  ConnectTls(server.Port(), "localhost");
  ASSERT_TRUE(PumpUntil([&] { return received == "ok\n"; })) << Joined(rec) << received;
  EXPECT_EQ(serverGot, "early bytes\n");
}

// An application-data record whose bytes do not decrypt.
std::string BrokenRecord() {
  // The header's last two bytes, 0x00 and 0x20, give the length 32, the same as the filler below.
  // With fewer bytes the client would wait for the rest of the record instead of failing to
  // decrypt it.
  std::string r = {0x17, 0x03, 0x03, 0x00, 0x20};
  return r + std::string(32, '\x5a');
}

// Declared after a server that waits for the client to close: the socket goes first, also
// when an assertion leaves the test early.
struct SocketGoesFirst {
  // A reference to the fixture's pointer, so the destructor resets whichever socket is held when
  // the scope ends; if the test has reset it already, nothing happens.
  std::unique_ptr<TWSocket>& Sock;
  ~SocketGoesFirst() { Sock.reset(); }
};

struct SessionEndCase {
  const char* Name;
  std::function<void(TlsConnection&)> End;  // after "hello"; the server then waits
  std::int32_t Error;                       // of OnSessionClosed, and of the failed read
  std::string Text;                         // TlsErrorText
};

// The server keeps the connection open after the session's end: the socket ends it, once
// everything before the end has been read, as the system's close would.
TEST_F(TlsSocketTest, TheSessionsEndClosesTheConnectionTheServerKeepsOpen) {
  const SessionEndCase cases[] = {
      {"close_notify", [](TlsConnection& c) { c.Shutdown(); }, 0, ""},
      {"broken record", [](TlsConnection& c) { c.WriteRaw(BrokenRecord()); }, TlsErrorReceive,
       "decryption failed or bad record mac"},
      {"fatal alert", [](TlsConnection& c) { c.SendFatalAlert(); }, TlsErrorReceive,
       "sslv3 alert bad record mac"},
      {"plaintext", [](TlsConnection& c) { c.WriteRaw("HTTP/1.0 200 OK\r\n\r\n"); },
       TlsErrorReceive, "wrong version number"},
  };
  for (const SessionEndCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh socket with its handlers attached again, and both records are
    // emptied, so nothing from the case before can satisfy a wait or a comparison.
    sock = std::make_unique<TWSocket>();
    SetUp();
    rec.Clear();
    received.clear();
    std::vector<std::string> reads;
    // Notes each read that is neither data nor "nothing yet": "0" for an orderly end, "-1" with
    // the error number for a failure. The first note shows how the end reached the reader.
    sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
      char buf[8193];
      const std::int32_t n = s->ReceiveBytes(buf, sizeof buf);
      if (n > 0) received.append(buf, static_cast<std::size_t>(n));
      if (n == 0) reads.push_back("0");
      // Nothing more yet is no end.
      if (n < 0 && s->LastError() != platform::WSAEWOULDBLOCK)
        reads.push_back("-1 " + std::to_string(s->LastError()));
    };
    TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& conn) {
      // Data goes out ahead of every kind of end, to show that bytes before a failure are still
      // delivered.
      conn.Write("hello");
      c.End(conn);
      conn.AwaitClose();
    });
    const SocketGoesFirst gone{sock};
    ConnectTls(server.Port(), "localhost");
    ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); })) << Joined(rec);
    EXPECT_EQ(received, "hello");
    // The connection's first writability may reach the owner once the handshake is done (as
    // on a plain socket), or not at all, as the system's timing goes: it is no part of the end.
    Events events = rec.Events();
    std::erase(events, "DataSent(0)");
    EXPECT_EQ(events, (Events{"TlsHandshakeDone(0)", "SessionConnected(0)",
                              "SessionClosed(" + std::to_string(c.Error) + ")"}));
    // front() on an empty vector is undefined, so the test must stop here if the handler never saw
    // an end.
    ASSERT_FALSE(reads.empty());
    // A failure is never read as the end of the stream.
    EXPECT_EQ(reads.front(), c.Error == 0 ? "0" : "-1 " + std::to_string(c.Error));
    EXPECT_EQ(sock->TlsErrorText(), c.Text);
    EXPECT_EQ(sock->State(), wsClosed);
    // Closing the client's side releases the server's handler from AwaitClose before the server is
    // destroyed at the end of this pass.
    sock.reset();
    PumpPending();
  }
}

// The handler that reads the end closes or destroys the socket: nothing more is raised, and
// the end's own close notification finds nothing to end.
TEST_F(TlsSocketTest, AHandlerMayCloseOrDestroyTheSocketOnTheSessionsEnd) {
  // Runs four combinations: an orderly or a broken end, met by a handler that closes or destroys
  // the socket.
  for (const bool failure : {false, true}) {
    for (const bool destroy : {false, true}) {
      SCOPED_TRACE(std::string(failure ? "broken record" : "close_notify") +
                   (destroy ? ", destroyed" : ", closed"));
      sock = std::make_unique<TWSocket>();
      SetUp();
      rec.Clear();
      bool ended = false;
      sock->OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        char buf[64];
        const std::int32_t n = s->ReceiveBytes(buf, sizeof buf);
        // Data and "nothing yet" are not the end. A read of 0 or any other error falls through, so
        // the same handler serves both kinds of end.
        if (n > 0 || (n < 0 && s->LastError() == platform::WSAEWOULDBLOCK)) return;
        // Set before the socket is touched: destroying it also destroys this handler and its
        // captures, so nothing captured may be used after the reset.
        ended = true;
        if (destroy)
          sock.reset();
        else
          s->Close();
      };
      TlsTestServer server({pki.Issue("server")}, [&](TlsConnection& conn) {
        conn.Write("hello");
        // The cast gives both arms of the conditional the type void, which it needs because
        // Shutdown returns nothing.
        failure ? (void)conn.WriteRaw(BrokenRecord()) : conn.Shutdown();
        conn.AwaitClose();
      });
      const SocketGoesFirst gone{sock};
      ConnectTls(server.Port(), "localhost");
      ASSERT_TRUE(PumpUntil([&] { return ended; })) << Joined(rec);
      // Gives a late close notification the chance to arrive, so that a second report, or one for
      // a destroyed socket, would show below.
      PumpPending();
      if (destroy) {
        EXPECT_EQ(sock, nullptr);
        EXPECT_FALSE(HasPrefix(rec, "SessionClosed(")) << Joined(rec);
      } else {
        // Closed by the handler: one report, with the failure's number if there was one.
        const std::string e = failure ? std::to_string(TlsErrorReceive) : "0";
        EXPECT_EQ(rec.Events().back(), "SessionClosed(" + e + ")") << Joined(rec);
        // Counts the reports because the handler's Close and the session's own end could each
        // raise one; looking at the last event alone would miss a duplicate.
        EXPECT_EQ(
            std::count_if(rec.Events().begin(), rec.Events().end(),
                          [](const std::string& ev) { return ev.rfind("SessionClosed(", 0) == 0; }),
            1);
      }
      sock.reset();
      PumpPending();
    }
  }
}

// One row of the failure table. Error is expected in all three events of the failed connection,
// and Text is matched as a prefix, which leaves room for a reason worded by the TLS library.
struct HandshakeFailureCase {
  const char* Name;
  CertificateRequest Request;
  std::string CheckedName;
  bool Trust;
  // Handed to the server's options. 0x0301 is the protocol number of TLS 1.0; rows that are not
  // about the version pass 0.
  int OnlyVersion;
  std::int32_t Error;
  std::string Text;  // the start of TlsErrorText
};

// Adds only the parameter interface, because TlsSocketTest is a ::testing::Test already; deriving
// from TestWithParam as well would bring in a second Test base.
class TlsHandshakeFailureTest : public TlsSocketTest,
                                public ::testing::WithParamInterface<HandshakeFailureCase> {};

TEST_P(TlsHandshakeFailureTest, EndsTheConnectionWithTheReasonAndSendsNothing) {
  const HandshakeFailureCase& c = GetParam();
  bool handlerRan = false;
  TlsServerOptions options{pki.Issue("server", c.Request), c.OnlyVersion};
  TlsTestServer server(options, [&](TlsConnection&) { handlerRan = true; });
  // Queues a request as soon as TCP is connected, before the certificate has been judged, so there
  // is something that a failed handshake must hold back.
  sock->OnChangeState = [&](TCustomWSocket* s, TSocketState, TSocketState now) {
    if (now == wsConnected) s->SendText("GET /secret HTTP/1.0\r\n\r\n");
  };
  ConnectTls(server.Port(), c.CheckedName, c.Trust);
  ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); })) << Joined(rec);
  const std::string e = std::to_string(c.Error);
  // The whole list is compared: the same number in three events, in this order, and no DataSent
  // among them.
  EXPECT_EQ(rec.Events(), (Events{"TlsHandshakeDone(" + e + ")", "SessionConnected(" + e + ")",
                                  "SessionClosed(" + e + ")"}));
  EXPECT_EQ(sock->TlsErrorText().rfind(c.Text, 0), 0u) << sock->TlsErrorText();
  EXPECT_EQ(sock->State(), wsClosed);
  EXPECT_FALSE(handlerRan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsHandshakeFailureTest,
    ::testing::Values(
        HandshakeFailureCase{
            "UntrustedAuthority",
            {},
            "localhost",
            false,
            0,
            TlsErrorCertificate,
            "certificate verify failed: self-signed certificate in certificate chain"},
        HandshakeFailureCase{"WrongName",
                             {},
                             "www.example.test",
                             true,
                             0,
                             TlsErrorCertificate,
                             "host name mismatch: certificate is for localhost, 127.0.0.1"},
        HandshakeFailureCase{"WrongAddress",
                             {},
                             "127.0.0.2",
                             true,
                             0,
                             TlsErrorCertificate,
                             "host name mismatch: certificate is for localhost, 127.0.0.1"},
        HandshakeFailureCase{"Expired",
                             {"localhost", {"DNS:localhost"}, -30, -1, false},
                             "localhost",
                             true,
                             0,
                             TlsErrorCertificate,
                             "certificate verify failed: certificate has expired"},
        HandshakeFailureCase{"SelfSigned",
                             {"localhost", {"DNS:localhost"}, -1, 30, true},
                             "localhost",
                             true,
                             0,
                             TlsErrorCertificate,
                             "certificate verify failed: self-signed certificate"},
        HandshakeFailureCase{"OnlyTls10",
                             {},
                             "localhost",
                             true,
                             0x0301,
                             TlsErrorHandshake,
                             "TLS handshake failed: "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TlsSocketTest, AnAddressIsCheckedAgainstTheCertificatesAddressesAndSentWithoutSni) {
  TlsTestServer server({pki.Issue("server")}, [](TlsConnection& c) { c.Write("hi"); });
  ConnectTls(server.Port(), "127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return received == "hi"; })) << Joined(rec) << sock->TlsErrorText();
  // The TLS server name extension carries host names, not address literals, so the server must
  // have seen none here.
  EXPECT_EQ(server.Sessions().at(0).ServerName, "");
}

TEST_F(TlsSocketTest, AnIpv6AddressIsCheckedWithoutItsZoneAndSentWithoutSni) {
  // "IP:::1" is the prefix "IP:" followed by the address ::1.
  support::TlsServerOptions options{pki.Issue("server6", {"::1", {"IP:::1"}})};
  options.Ipv6 = true;
  TlsTestServer server(options, [](TlsConnection& c) { c.Write("hi"); });
  // The zone in "::1%lo" has a meaning on the local machine only and cannot appear in a
  // certificate, so both spellings must match the same address entry.
  for (const std::string name : {"::1", "::1%lo"}) {
    SCOPED_TRACE(name);
    sock = std::make_unique<TWSocket>();
    SetUp();
    // Without this the "hi" of the first pass would end the second wait before its handshake had
    // run.
    received.clear();
    sock->SetAddr("::1");
    sock->SetPort(server.PortText());
    sock->SetTlsEnabled(true);
    sock->SetTlsServerName(name);
    sock->SetTlsCaFile(pki.CaFile());
    sock->Connect();
    ASSERT_TRUE(PumpUntil([&] { return received == "hi"; })) << Joined(rec) << sock->TlsErrorText();
    EXPECT_TRUE(sock->TlsInfo().Verified);
  }
  ASSERT_EQ(server.Sessions().size(), 2u);
  for (const auto& session : server.Sessions()) EXPECT_EQ(session.ServerName, "");
}

TEST_F(TlsSocketTest, InsecureAcceptsAnUntrustedCertificateAndSaysItIsNotVerified) {
  // This certificate fails on two counts, being self-signed and made out to other.test while the
  // client checks localhost, so insecure mode has to let both pass.
  TlsTestServer server({pki.Issue("server", {"other", {"DNS:other.test"}, -1, 30, true})},
                       [](TlsConnection& c) { c.Write("hi"); });
  sock->SetTlsInsecure(true);
  ConnectTls(server.Port(), "localhost", false);
  ASSERT_TRUE(PumpUntil([&] { return received == "hi"; })) << Joined(rec) << sock->TlsErrorText();
  EXPECT_FALSE(sock->TlsInfo().Verified);
}

TEST_F(TlsSocketTest, AnUnreadableCaFileFailsBeforeAnythingIsSent) {
  // A bare TCP listener is enough, because the connection must fail before the client sends its
  // first TLS byte.
  support::LoopbackListener listener;
  sock->SetAddr("127.0.0.1");
  sock->SetPort(listener.PortText());
  sock->SetTlsEnabled(true);
  sock->SetTlsServerName("localhost");
  sock->SetTlsCaFile(dir.Path() + "/missing.pem");
  sock->Connect();
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); })) << Joined(rec);
  EXPECT_TRUE(rec.Has("SessionConnected(" + std::to_string(TlsErrorSetup) + ")"));
  EXPECT_NE(sock->TlsErrorText().find("missing.pem"), std::string::npos) << sock->TlsErrorText();
  // Not even a ClientHello may have been written: the peer reads an empty stream up to its end.
  EXPECT_EQ(peer.ReadToEnd(), "");
}

TEST_F(TlsSocketTest, AServerThatClosesOrResetsDuringTheHandshakeEndsIt) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    rec.Clear();
    support::LoopbackListener listener;
    ConnectTls(listener.Port(), "localhost");
    support::LoopbackPeer peer = listener.Accept();
    ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsConnected; }));
    // Reading these bytes proves that the handshake has begun, so the close or reset that follows
    // falls inside it.
    ASSERT_EQ(peer.Read(5).size(), 5u);  // the ClientHello's record header
    reset ? peer.Reset() : peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return HasPrefix(rec, "SessionClosed("); })) << Joined(rec);
    // A close and a reset must give the same error number; just the text may differ, so it is only
    // checked for being there.
    const std::string e = std::to_string(TlsErrorClosed);
    EXPECT_TRUE(rec.Has("SessionConnected(" + e + ")")) << Joined(rec);
    EXPECT_FALSE(sock->TlsErrorText().empty());
  }
}

TEST_F(TlsSocketTest, AbortAndDestructionDuringTheHandshakeEndQuietly) {
  support::LoopbackListener listener;
  ConnectTls(listener.Port(), "localhost");
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsConnected; }));
  ASSERT_EQ(peer.Read(5).size(), 5u);
  sock->Abort();
  // Checked without pumping: Abort has to take effect before it returns.
  EXPECT_EQ(sock->State(), wsClosed);
  EXPECT_FALSE(rec.Has("SessionConnected(0)"));
  EXPECT_TRUE(peer.WaitForClose());

  // A handler of the handshake's end that destroys the socket.
  TlsTestServer server({pki.Issue("server")}, [](TlsConnection& c) { c.Write("late"); });
  // The handler destroys the socket that is calling it, so the socket may not touch its own
  // members once the handler returns. The same object is used again after Abort, which must leave
  // it able to connect.
  sock->OnTlsHandshakeDone = [this](TCustomWSocket*, std::uint16_t) { sock.reset(); };
  ConnectTls(server.Port(), "localhost");
  ASSERT_TRUE(PumpUntil([&] { return sock == nullptr; }));
  PumpPending();
}

TEST_F(TlsSocketTest, TlsRunsOverASocks5Connection) {
  TlsTestServer server({pki.Issue("server")}, [](TlsConnection& c) {
    const std::string line = c.ReadUntil("\n");
    c.Write("echo " + line);
  });
  using support::Bytes;
  using support::SocksStep;
  const std::string name = "localhost";
  // The name goes to the relay unresolved, with its length, 9, in front, and the port follows with
  // the high byte first: 8443 would be sent as 32, 251.
  std::string request = Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name +
                        Bytes({server.Port() >> 8, server.Port() & 0xFF});
  support::ScriptedSocksServer socks({SocksStep::Expect(Bytes({5, 1, 0})),
                                      SocksStep::Reply(Bytes({5, 0})), SocksStep::Expect(request),
                                      SocksStep::Reply(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80})),
                                      SocksStep::Relay(server.Port())});
  // No TLS server name is set in this test, so the name that is checked and sent must come from
  // the address; the last expectation confirms it.
  sock->SetAddr(name);
  sock->SetPort(server.PortText());
  sock->SetSocksServer("127.0.0.1");
  sock->SetSocksPort(std::to_string(socks.Port()));
  sock->SetSocksLevel("5");
  sock->SetTlsEnabled(true);
  sock->SetTlsCaFile(pki.CaFile());
  // Replaces the recording handler and therefore adds the event itself. The text is sent on
  // success only, when both the relay and the TLS handshake are done.
  sock->OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
    rec.Add("SessionConnected(" + std::to_string(e) + ")");
    if (e == 0) s->SendText("through socks\n");
  };
  sock->Connect();
  ASSERT_TRUE(PumpUntil([&] { return received == "echo through socks\n"; }))
      << Joined(rec) << sock->TlsErrorText() << received;
  EXPECT_EQ(server.Sessions().at(0).ServerName, "localhost");
}

TEST_F(TlsSocketTest, PlainSocketsHaveNoSession) {
  support::LoopbackListener listener;
  support::LoopbackPeer peer = support::ConnectLoopback(*sock, listener);
  ASSERT_TRUE(peer.Valid());
  // TLS was not enabled, so the peer must read the five bytes exactly as they were sent.
  EXPECT_FALSE(sock->TlsActive());
  sock->SendText("plain");
  EXPECT_EQ(peer.Read(5), "plain");
}

// Sets an environment variable for a scope (unset when Value is empty).
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const std::string& Value) : Name_(Name) {
    // Copied before the change below, since setenv may invalidate the pointer getenv returned. An
    // empty Old_ means the variable was not set, which the destructor restores by unsetting it.
    if (const char* old = std::getenv(Name)) Old_ = old;
    if (Value.empty())
      ::unsetenv(Name);
    else
      ::setenv(Name, Value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (Old_)
      ::setenv(Name_, Old_->c_str(), 1);
    else
      ::unsetenv(Name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* Name_;
  std::optional<std::string> Old_;
};

// The file name OpenSSL looks for in a hashed certificate directory.
std::string HashedName(const std::string& PemFile) {
  std::FILE* f = std::fopen(PemFile.c_str(), "r");
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return {};
  char name[16];
  // Eight hex digits padded with zeros, then ".0" for the first certificate with that hash: a hash
  // of 0x1a2b3c gives "001a2b3c.0". That is 10 characters and the terminator, which fits in name.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

// The system's trust, without a CA file of the connection's own: the hashed directory
// (SSL_CERT_DIR) and the bundle (SSL_CERT_FILE) both count, the bundle also when the
// directory does not have the issuer; a certificate in neither is refused.
TEST_F(TlsSocketTest, TheSystemTrustIsTheHashedDirectoryAndTheBundle) {
  // A certificate of another name, which issued nothing here.
  const std::string chain =
      PeerReadFile(pki.Issue("unrelated", {"unrelated.test", {}, -1, 30, true}).ChainFile);
  const std::string endMark = "-----END CERTIFICATE-----\n";
  // Keeps the first certificate of the chain. find gives the start of the marker, so its length is
  // added to keep it: with the marker at 1000, its 26 characters make the cut at 1026.
  const std::string otherPem = chain.substr(0, chain.find(endMark) + endMark.size());
  const std::string otherFile = dir.Path() + "/unrelated.pem";
  std::ofstream(otherFile) << otherPem;

  const std::string empty = dir.Path() + "/empty", hashed = dir.Path() + "/hashed";
  std::filesystem::create_directory(empty);
  std::filesystem::create_directory(hashed);
  // The directory holds the unrelated certificate beside the authority, so the lookup has to pick
  // the issuer by its hashed name.
  std::ofstream(hashed + "/" + HashedName(otherFile)) << otherPem;
  std::ofstream(hashed + "/" + HashedName(pki.CaFile())) << PeerReadFile(pki.CaFile());
  const std::string both = dir.Path() + "/bundle-both.pem", unrelated = dir.Path() + "/bundle.pem";
  // The authority comes second, so a reader that stopped after the bundle's first certificate
  // would fail the bundle cases.
  std::ofstream(both) << otherPem << PeerReadFile(pki.CaFile());
  std::ofstream(unrelated) << otherPem;
  const std::string missing = dir.Path() + "/missing.pem";

  struct Case {
    std::string name, certDir, certFile;
    bool trusted;
  };
  // Each trusted row offers the authority in one place only, the other being empty or absent, so
  // neither source can cover for the other. The "/none" directory and missing.pem are never
  // created.
  const std::vector<Case> cases = {
      {"in the directory", hashed, missing, true},
      {"in the bundle only", empty, both, true},
      {"in the bundle, no directory", dir.Path() + "/none", both, true},
      {"in neither", empty, unrelated, false},
      {"nothing at all", empty, missing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set before the connection is made and are restored at the end of each
    // pass, after the server declared below them is gone.
    ScopedEnv certDir("SSL_CERT_DIR", c.certDir);
    ScopedEnv certFile("SSL_CERT_FILE", c.certFile);
    sock = std::make_unique<TWSocket>();
    SetUp();
    rec.Clear();
    received.clear();
    TlsTestServer server({pki.Issue("server")}, [](TlsConnection& conn) { conn.Write("hi"); });
    ConnectTls(server.Port(), "localhost", false);
    if (c.trusted) {
      ASSERT_TRUE(PumpUntil([&] { return received == "hi"; }))
          << Joined(rec) << sock->TlsErrorText();
      EXPECT_TRUE(sock->TlsInfo().Verified);
    } else {
      // A refused certificate brings no data, so this branch waits for the connection's outcome
      // and then checks its number.
      ASSERT_TRUE(WaitConnectedOrClosed()) << Joined(rec);
      EXPECT_TRUE(rec.Has("SessionConnected(" + std::to_string(TlsErrorCertificate) + ")"))
          << Joined(rec) << sock->TlsErrorText();
    }
    sock.reset();
    PumpPending();
  }
}

}  // namespace
