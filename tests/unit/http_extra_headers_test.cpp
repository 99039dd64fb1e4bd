// The caller's header lines merged into a composed request: replaced in place, removed, added,
// and kept from another host after a relocation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpExtraHeaders.h"

namespace {

using Lines = std::vector<std::string>;

// The request before merging, the same for all cases. Its first entry is the request line, not a
// header field, and must stay first and untouched.
const Lines Composed{"GET /x HTTP/1.0",           "Accept: */*",
                     "User-Agent: a/1",           "Host: server:8080",
                     "Authorization: Basic dTpw", "Cookie: a=b"};

TEST(MergeExtraHeaders, ReplacesRemovesAndAdds) {
  const struct {
    const char* name;
    Lines extra;
    // True stands for a relocation to another host: the caller's Host, Authorization and Cookie
    // are then left out, in any case of letters, while the composed lines of those names stay and
    // X-Probe is still added.
    bool otherHost;
    // The vectors are compared whole, so order and spelling count: a replaced line keeps its place
    // but takes the caller's text, "host:" in lower case included. Blanks after the colon are no
    // value, so "User-Agent:  " removes the line as "Accept:" does.
    Lines expected;
  } cases[] = {
      {"none", {}, false, Composed},
      {"a new line goes last",
       {"X-Probe: 1"},
       false,
       {"GET /x HTTP/1.0", "Accept: */*", "User-Agent: a/1", "Host: server:8080",
        "Authorization: Basic dTpw", "Cookie: a=b", "X-Probe: 1"}},
      {"Host is replaced where it stood, case ignored",
       {"host: vhost.test"},
       false,
       {"GET /x HTTP/1.0", "Accept: */*", "User-Agent: a/1", "host: vhost.test",
        "Authorization: Basic dTpw", "Cookie: a=b"}},
      {"'Name:' removes the line",
       {"Accept:", "User-Agent:  "},
       false,
       {"GET /x HTTP/1.0", "Host: server:8080", "Authorization: Basic dTpw", "Cookie: a=b"}},
      {"'Name:' of a line not composed adds nothing", {"X-None:"}, false, Composed},
      {"two lines of one name are both sent",
       {"X-A: 1", "X-A: 2"},
       false,
       {"GET /x HTTP/1.0", "Accept: */*", "User-Agent: a/1", "Host: server:8080",
        "Authorization: Basic dTpw", "Cookie: a=b", "X-A: 1", "X-A: 2"}},
      {"the request line is never taken for a field",
       {"GET /x HTTP/1.0: y"},
       false,
       {"GET /x HTTP/1.0", "Accept: */*", "User-Agent: a/1", "Host: server:8080",
        "Authorization: Basic dTpw", "Cookie: a=b", "GET /x HTTP/1.0: y"}},
      {"another host gets no Host, Authorization or Cookie of the user's",
       {"Host: vhost.test", "authorization: Bearer t", "Cookie: s=1", "X-Probe: 1"},
       true,
       {"GET /x HTTP/1.0", "Accept: */*", "User-Agent: a/1", "Host: server:8080",
        "Authorization: Basic dTpw", "Cookie: a=b", "X-Probe: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::MergeExtraHeaders(Composed, c.extra, c.otherHost), c.expected);
  }
}

}  // namespace
