// The client reading a body ahead: the document is the one sent, delivered in blocks of at
// most 8192 bytes, whether it comes directly, through SOCKS, or right behind the SOCKS
// grant; only the body's receives are made larger, never the proxy's or the header's. A
// body of known length may gather in the system, never beyond its end; one without a
// length never does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "support/HttpEvents.h"
#include "support/PeerTempDir.h"
#include "support/ReceiveMarkLog.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/ScriptedSocksServer.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::Bytes;
using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;
using support::ScriptedSocksServer;
using support::SocksStep;

constexpr std::uint64_t kBodySize = 300001;
constexpr std::int32_t kAhead = 64 * 1024;

std::string Header() {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(kBodySize) + "\r\n\r\n";
}

std::string Request5(std::uint16_t Port) {
  return Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + Bytes({Port >> 8, Port & 0xFF});
}
const std::string kGranted5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});

enum class Path : std::uint8_t { Direct, Socks, BehindTheGrant };

struct Case {
  const char* Name;
  Path Via;
  std::int32_t Ahead;
};

TEST(HttpReadAhead, TheBodyIsTheOneSentInBlocksOfAtMost8192AndOnlyItIsReadAhead) {
  const Case cases[] = {
      {"direct, off", Path::Direct, 0},
      {"direct", Path::Direct, kAhead},
      {"through SOCKS 5", Path::Socks, kAhead},
      {"in the same piece as the SOCKS 5 grant", Path::BehindTheGrant, kAhead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> asked;
    support::ScriptedSocketLibrary library;
    support::ScopedSocketLibrary scoped{library};
    library.Recv = [&](platform::SOCKET s, char* buf, int len, int flags) {
      asked.push_back(len);
      return library.TPosixSocketLibrary::recv(s, buf, len, flags);
    };

    ScriptedHttpServer web;
    web.Add(ScriptedReply::Canned(Header()).Then(
        ReplyStep{ReplyStep::Kind::SendPattern, {}, kBodySize, 0}));
    std::vector<SocksStep> script{SocksStep::Expect(Bytes({5, 1, 0})),
                                  SocksStep::Reply(Bytes({5, 0})),
                                  SocksStep::Expect(Request5(web.Port()))};
    if (c.Via == Path::BehindTheGrant) {
      script.push_back(SocksStep::Reply(kGranted5 + Header() + support::PatternBytes(kBodySize)));
      script.push_back(SocksStep::Close());
    } else {
      script.push_back(SocksStep::Reply(kGranted5));
      script.push_back(SocksStep::Relay(web.Port()));
    }
    ScriptedSocksServer socks(script);

    THttpCli client;
    support::HttpEventLog log;
    support::RecordHttpEvents(client, log);
    std::int32_t largest = 0;
    std::size_t beforeBody = 0;
    client.OnDocData = [&](THttpCli*, const void* data, std::int32_t len) {
      largest = std::max(largest, len);
      log.Body.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
    };
    client.OnHeaderEnd = [&](THttpCli*) { beforeBody = asked.size(); };
    if (c.Via != Path::Direct) {
      client.SetSocksServer("127.0.0.1");
      client.SetSocksPort(socks.PortText());
      client.SetSocksLevel("5");
    }
    client.SetReceiveAhead(c.Ahead);
    client.SetURL(web.Url("/big"));
    EXPECT_EQ(support::GetCode(client), 0) << client.ReasonPhrase();
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_TRUE(log.Body == support::PatternBytes(kBodySize)) << log.Body.size();
    EXPECT_LE(largest, 8192);
    // The negotiation's and the header's receives keep their own sizes.
    ASSERT_GT(beforeBody, 0u);
    for (std::size_t i = 0; i < beforeBody; ++i) EXPECT_LE(asked[i], 8192) << i;
    ASSERT_GT(asked.size(), beforeBody);
    for (std::size_t i = beforeBody; i < asked.size(); ++i) {
      if (c.Ahead > 0) {
        EXPECT_EQ(asked[i], c.Ahead) << i;
      } else {
        EXPECT_LE(asked[i], 8192) << i;
      }
    }
  }
}

struct MarkCase {
  const char* Name;
  std::string Header;
  std::vector<ReplyStep> Steps;
  std::string Body;   // the document as delivered
  bool CountKnown;    // the header says how long the body is
  bool ServerCloses;  // false: the connection stays open after the body
  bool Trickles;      // the last bytes come slower than a quiet spell
};

TEST(HttpReadAhead, OnlyACountedBodyGathersInTheSystemAndNeverPastItsEnd) {
  constexpr std::uint64_t kBurst = 1000003;
  const std::string pattern = support::PatternBytes(kBurst + 5);
  const auto header = [](const std::string& Fields) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n" + Fields + "\r\n";
  };
  const MarkCase cases[] = {
      {"counted, the connection left open",
       header("Content-Length: " + std::to_string(kBurst) + "\r\n"),
       {ReplyStep{ReplyStep::Kind::SendPattern, {}, kBurst, 0}},
       pattern.substr(0, kBurst),
       true,
       false,
       false},
      // The end of the burst sits below the mark; the last bytes come slower than it is let
      // down, and well within the idle timeout.
      {"counted, a trickle after a burst under an idle timeout",
       header("Content-Length: " + std::to_string(kBurst + 5) + "\r\n"),
       {ReplyStep{ReplyStep::Kind::SendPattern, {}, kBurst, 0},
        ReplyStep{ReplyStep::Kind::Trickle, pattern.substr(kBurst), 300, 0}},
       pattern,
       true,
       false,
       true},
      {"to the close",
       header(""),
       {ReplyStep{ReplyStep::Kind::SendPattern, {}, kBurst, 0}},
       pattern.substr(0, kBurst),
       false,
       true,
       false},
      {"chunked",
       header("Transfer-Encoding: chunked\r\n"),
       {ReplyStep{ReplyStep::Kind::Send, "30000\r\n", 0, 0},
        ReplyStep{ReplyStep::Kind::SendPattern, {}, 0x30000, 0},
        ReplyStep{ReplyStep::Kind::Send, "\r\n0\r\n\r\n", 0, 0}},
       pattern.substr(0, 0x30000),
       false,
       true,
       false},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    support::ScriptedSocketLibrary library;
    support::ScopedSocketLibrary scoped{library};
    support::ReceiveMarkLog marks;
    marks.Watch(library);

    ScriptedHttpServer web;
    ScriptedReply reply = ScriptedReply::Canned(c.Header);
    for (const ReplyStep& step : c.Steps) reply.Then(step);
    reply.CloseAfter = c.ServerCloses;
    web.Add(reply);

    THttpCli client;
    support::HttpEventLog log;
    support::RecordHttpEvents(client, log);
    client.SetReceiveAhead(kAhead);
    client.SetIdleTimeout(c.Trickles ? 1 : 0);
    client.SetURL(web.Url("/big"));
    EXPECT_EQ(support::GetCode(client), 0) << client.ReasonPhrase();
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_TRUE(log.Body == c.Body) << log.Body.size();
    if (!c.CountKnown) {
      EXPECT_TRUE(marks.Levels.empty()) << marks.Levels.front();
      continue;
    }
    // A megabyte sent at once streams in full receives somewhere.
    EXPECT_TRUE(marks.Raised(kAhead));
    // The last bytes woke the client as they came: no mark above them waited for bytes that
    // never come (a count of the body's rest that is too high would leave one there).
    if (!c.Trickles) {
      EXPECT_TRUE(marks.EndedOnItsOwn());
    }
    // Never above what was still to come.
    const auto total = static_cast<std::int64_t>(c.Header.size() + c.Body.size());
    EXPECT_EQ(marks.FirstAbove(total), -1);
  }
}

TEST(HttpReadAhead, AnHttpsBodyOfKnownLengthEndsAsItArrives) {
  // What the TLS layer holds when the body starts (decrypted, or not yet) counts as taken,
  // so the mark never waits for bytes past the body's end.
  constexpr std::uint64_t kSize = 1000003;
  PeerTempDir dir("brindle-ahead-tls");
  support::TestPki pki{dir.Path().string()};
  support::TlsTestServer server({pki.Issue("server")}, [&](support::TlsConnection& c) {
    c.ReadUntil("\r\n\r\n");
    c.Write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" +
            support::PatternBytes(kSize));
    // The connection stays open until the client closes it.
    c.Read(1);
  });
  support::ScriptedSocketLibrary library;
  support::ScopedSocketLibrary scoped{library};
  support::ReceiveMarkLog marks;
  marks.Watch(library);

  THttpCli client;
  support::HttpEventLog log;
  support::RecordHttpEvents(client, log);
  client.SetReceiveAhead(kAhead);
  client.SetTlsCaFile(pki.CaFile());
  client.SetURL("https://127.0.0.1:" + server.PortText() + "/big");
  EXPECT_EQ(support::GetCode(client), 0) << client.ReasonPhrase();
  EXPECT_TRUE(log.Body == support::PatternBytes(kSize)) << log.Body.size();
  EXPECT_TRUE(marks.Raised(kAhead));
  // Records add bytes, so less than the rest of the body may be counted, never more: the
  // last bytes end the body as they arrive, not after a quiet spell.
  EXPECT_TRUE(marks.EndedOnItsOwn());
}

}  // namespace
