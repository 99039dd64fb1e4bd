// The client reading a body ahead: the document is the one sent, delivered in blocks of at
// most 8192 bytes, whether it comes directly, through SOCKS, or right behind the SOCKS
// grant; only the body's receives are made larger, never the proxy's or the header's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "support/HttpEvents.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/ScriptedSocksServer.h"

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
      return library.PosixSocketLibrary::recv(s, buf, len, flags);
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

}  // namespace
