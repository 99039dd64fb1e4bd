// How an https answer ends, against a TLS server that plays a script once it has read the
// request: close_notify with the connection kept open, close_notify inside a counted body or
// the header, plaintext, a broken record or a fatal alert where records belong, and TCP's own
// close, between records and inside one. Each row runs in this process with THttpCli (the number
// OnRequestDone carries, the reason, the body delivered) and through the command line (exit status,
// FILE left alone or replaced, FILE.part). A row that ends only by the idle timeout has failed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "http/HttpProt.h"
#include "net/TlsWSocket.h"
#include "support/HttpEvents.h"
#include "support/PeerTempDir.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::TlsConnection;
using Events = std::vector<std::string>;

// What the server does after reading the request. A script that does not end in AwaitClose
// ends with TCP's close, without close_notify.
struct Step {
  enum class Kind { Send, Raw, CloseNotify, FatalAlert, AwaitClose };
  Kind What;
  std::string Bytes;
};

Step Send(std::string Bytes) {
  return {Step::Kind::Send, std::move(Bytes)};
}
Step Raw(std::string Bytes) {
  return {Step::Kind::Raw, std::move(Bytes)};
}
const Step kCloseNotify{Step::Kind::CloseNotify, {}};
const Step kFatalAlert{Step::Kind::FatalAlert, {}};
const Step kAwaitClose{Step::Kind::AwaitClose, {}};

void Play(TlsConnection& C, const std::vector<Step>& Script) {
  C.ReadUntil("\r\n\r\n");
  for (const Step& S : Script) {
    switch (S.What) {
      case Step::Kind::Send: C.Write(S.Bytes); break;
      case Step::Kind::Raw: C.WriteRaw(S.Bytes); break;
      case Step::Kind::CloseNotify: C.Shutdown(); break;
      case Step::Kind::FatalAlert: C.SendFatalAlert(); break;
      case Step::Kind::AwaitClose: C.AwaitClose(); break;
    }
  }
}

// An application-data record of TLS 1.2 and 1.3 whose bytes do not decrypt.
std::string BrokenRecord() {
  std::string R = {0x17, 0x03, 0x03, 0x00, 0x20};
  return R + std::string(32, '\x5a');
}

const std::string kUncounted = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const std::string kDocument = "the whole document\n";
const std::string kPart = "the first part, ";
const std::string kCounted100 = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";

std::string TlsReason(const std::string& Text) {
  return "TLS: " + Text + " (Error #" + std::to_string(TlsErrorReceive) + ")";
}

struct EndingCase {
  const char* Name;
  std::vector<Step> Script;
  int Error;           // what OnRequestDone carries
  std::string Reason;  // ReasonPhrase, "" for a success
  std::string Body;    // what the client delivered (the file, or FILE.part)
  int Exit;            // the command line's exit status
};

void PrintTo(const EndingCase& Row, std::ostream* Out) {
  *Out << Row.Name;
}

std::vector<EndingCase> Cases() {
  const std::string garbage = "HTTP/1.0 200 OK\r\nthis is no TLS record\r\n";
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "plaintext where records belong\n";
  return {
      // close_notify, and the server waits for the client to close.
      {"CloseNotifyEndsAnUncountedBody",
       {Send(kUncounted + kDocument), kCloseNotify, kAwaitClose},
       0,
       "",
       kDocument,
       0},
      {"CloseNotifyAfterACountedBody",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 19\r\n\r\n" + kDocument), kCloseNotify,
        kAwaitClose},
       0,
       "",
       kDocument,
       0},
      {"CloseNotifyInsideACountedBody",
       {Send(kCounted100 + kPart), kCloseNotify, kAwaitClose},
       7,
       "Connection closed after 16 of 100 bytes",
       kPart,
       7},
      {"CloseNotifyBeforeAnyResponse",
       {kCloseNotify, kAwaitClose},
       5,
       "Connection closed before any response",
       "",
       7},
      {"CloseNotifyInsideTheHeader",
       {Send("HTTP/1.0 200 OK\r\nServer: x\r\n"), kCloseNotify, kAwaitClose},
       6,
       "Connection closed before the end of the response header",
       "",
       7},
      // Bytes that are no TLS, and a session the server breaks off.
      {"PlaintextAfterTheHeader",
       {Send(kUncounted), Raw(garbage)},
       TlsErrorReceive,
       TlsReason("wrong version number"),
       "",
       5},
      {"PlaintextInsideTheBody",
       {Send(kUncounted + kPart), Raw(garbage)},
       TlsErrorReceive,
       TlsReason("wrong version number"),
       kPart,
       5},
      {"PlaintextBeforeTheStatusLine",
       {Raw(garbage), kAwaitClose},
       TlsErrorReceive,
       TlsReason("wrong version number"),
       "",
       5},
      {"LongPlaintextAndTheConnectionKeptOpen",
       {Send(kUncounted + kPart), Raw(flood), kAwaitClose},
       TlsErrorReceive,
       TlsReason("wrong version number"),
       kPart,
       5},
      {"BrokenRecordInsideTheBody",
       {Send(kUncounted + kPart), Raw(BrokenRecord()), kAwaitClose},
       TlsErrorReceive,
       TlsReason("decryption failed or bad record mac"),
       kPart,
       5},
      {"FatalAlertInsideTheBody",
       {Send(kCounted100 + kPart), kFatalAlert, kAwaitClose},
       TlsErrorReceive,
       TlsReason("sslv3 alert bad record mac"),
       kPart,
       5},
      {"TcpCloseInsideARecord",
       {Send(kUncounted + kPart), Raw(std::string("\x17\x03\x03\x10\x00", 5) + "cut short")},
       TlsErrorReceive,
       TlsReason("unexpected eof while reading"),
       kPart,
       5},
      // TCP's close without close_notify: the end of an uncounted body, as over plain HTTP.
      {"TcpCloseEndsAnUncountedBody", {Send(kUncounted + kDocument)}, 0, "", kDocument, 0},
      {"TcpCloseInsideACountedBody",
       {Send(kCounted100 + kPart)},
       7,
       "Connection closed after 16 of 100 bytes",
       kPart,
       7},
  };
}

// Generous: only a client that misses the end waits this long.
constexpr std::uint32_t kGuardSeconds = 20;

class TlsEndingTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  std::unique_ptr<support::TlsTestServer> Server(const std::vector<Step>& Script) {
    return std::make_unique<support::TlsTestServer>(
        support::TlsServerOptions{pki.Issue("server")},
        [Script](TlsConnection& C) { Play(C, Script); });
  }
  std::string Url(const support::TlsTestServer& S) const {
    return "https://127.0.0.1:" + S.PortText() + "/doc";
  }

  PeerTempDir dir{"brindle-tls-end"};
  support::TestPki pki{dir.Path().string()};
};

TEST_P(TlsEndingTest, TheClientEndsWithItsVerdictAtOnce) {
  const EndingCase& Row = GetParam();
  const auto S = Server(Row.Script);
  THttpCli Client;
  support::HttpEventLog Log;
  support::RecordHttpEvents(Client, Log);
  Client.SetTlsCaFile(pki.CaFile());
  Client.SetIdleTimeout(kGuardSeconds);
  Client.SetURL(Url(*S));
  support::GetCode(Client);
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet," + std::to_string(Row.Error) + ")");
  EXPECT_EQ(Client.ReasonPhrase(), Row.Error == 0 ? "OK" : Row.Reason);
  EXPECT_EQ(Client.StatusCode(), Row.Error == 0 ? 200 : 404);
  EXPECT_EQ(Log.Body, Row.Body);
}

TEST_P(TlsEndingTest, TheCommandLineKeepsFileUnlessTheDocumentIsWhole) {
  const EndingCase& Row = GetParam();
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  const auto S = Server(Row.Script);
  const std::filesystem::path File = dir.Path() / "doc.txt";
  const std::filesystem::path Part = dir.Path() / "doc.txt.part";
  std::ofstream(File) << "the file as it was\n";
  const CliOutcome Out =
      RunCli({"get", Url(*S), File.string(), "--cacert", pki.CaFile(), "--idle-timeout",
              std::to_string(kGuardSeconds)},
             {"HOME=" + dir.Path().string(), "XDG_CONFIG_HOME=" + dir.Path().string()},
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(Out.Status, Row.Exit) << Out.Err;
  if (Row.Error == 0) {
    EXPECT_EQ(PeerReadFile(File), Row.Body);
    EXPECT_FALSE(std::filesystem::exists(Part));
    return;
  }
  EXPECT_NE(Out.Err.find("ReasonPhrase = " + Row.Reason + "\n"), std::string::npos) << Out.Err;
  // The handshake went well: only the reason tells what failed.
  EXPECT_EQ(Out.Err.find("TLS handshake"), std::string::npos) << Out.Err;
  EXPECT_EQ(PeerReadFile(File), "the file as it was\n");
  if (Row.Body.empty()) {
    EXPECT_FALSE(std::filesystem::exists(Part));
  } else {
    EXPECT_EQ(PeerReadFile(Part), Row.Body);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TlsEndingTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<EndingCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// The end of the session and the end of the connection raise the same events, in the same
// order: OnDocEnd, then idle, then OnRequestDone.
TEST_F(TlsEndingTest, CloseNotifyEndsTheRequestAsTcpsCloseDoes) {
  // The first connection ends with TCP's close, the second with close_notify.
  int connections = 0;
  support::TlsTestServer S({pki.Issue("server")}, [&connections](TlsConnection& C) {
    if (++connections == 1)
      Play(C, {Send(kUncounted + kDocument)});
    else
      Play(C, {Send(kUncounted + kDocument), kCloseNotify, kAwaitClose});
  });
  auto EventsOfOne = [&] {
    THttpCli Client;
    support::HttpEventLog Log;
    support::RecordHttpEvents(Client, Log);
    Client.SetTlsCaFile(pki.CaFile());
    Client.SetIdleTimeout(kGuardSeconds);
    Client.SetURL(Url(S));
    support::GetCode(Client);
    return support::FoldData(Log.Events.Take());
  };
  const Events Tcp = EventsOfOne();
  const Events Tls = EventsOfOne();
  EXPECT_EQ(Tls, Tcp);
  ASSERT_GE(Tcp.size(), 5u);
  const Events End(Tcp.end() - 5, Tcp.end());
  EXPECT_EQ(End, (Events{"DocBegin", "DocData*", "DocEnd", "StateChange(hsIdle)",
                         "RequestDone(rqGet,0)"}));
}

}  // namespace
