#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "http/UrlSplit.h"

namespace {

struct UrlParts {
  std::string Proto, User, Pass, Host, Port, Path;
  bool operator==(const UrlParts&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const UrlParts& p) {
    return os << "{Proto \"" << p.Proto << "\", User \"" << p.User << "\", Pass \"" << p.Pass
              << "\", Host \"" << p.Host << "\", Port \"" << p.Port << "\", Path \"" << p.Path
              << "\"}";
  }
};

UrlParts Split(const std::string& url, const std::string& base = "") {
  UrlParts p;
  p.Path = base;
  SplitUrl(url, p.Proto, p.User, p.Pass, p.Host, p.Port, p.Path);
  return p;
}

struct SplitCase {
  const char* Url;
  const char* Base;
  UrlParts Expected;
};

void ExpectSplits(const SplitCase* begin, const SplitCase* end) {
  for (const SplitCase* c = begin; c != end; ++c)
    EXPECT_EQ(Split(c->Url, c->Base), c->Expected)
        << "URL \"" << c->Url << "\", base \"" << c->Base << "\"";
}

template <std::size_t N>
void ExpectSplits(const SplitCase (&cases)[N]) {
  ExpectSplits(cases, cases + N);
}

//                  Proto     User Pass Host      Port    Path
TEST(SplitUrl, WorkedExamples) {
  const SplitCase cases[] = {
      {"http://server/dir/file.htm", "", {"http", "", "", "server", "", "/dir/file.htm"}},
      {"http://server", "", {"http", "", "", "server", "", ""}},
      {"http://server:8080", "", {"http", "", "", "server", "8080", ""}},
      {"http://server:/x", "", {"http", "", "", "server", "", "/x"}},
      {"http://server?q=1", "", {"http", "", "", "server", "", "?q=1"}},
      {"ftp://server/x", "", {"ftp", "", "", "server", "", "/x"}},
      {"HTTP://server/x", "", {"http", "", "", "server", "", "/x"}},
      {"FTP://server/x", "", {"http", "", "", "FTP", "", "//server/x"}},
      {"://server/x", "", {"", "", "", "server", "", "/x"}},
      {"server:81/x.htm", "", {"", "", "", "server", "81", "/x.htm"}},
      {"server", "", {"", "", "", "server", "", ""}},
      {"server/cgi?u=http://other", "", {"http", "", "", "server", "", "/cgi?u=http://other"}},
      {"/dir/x.htm", "", {"http", "", "", "", "", "/dir/x.htm"}},
      {"//server/x", "", {"http", "", "", "server", "", "/x"}},
      {"/", "", {"http", "", "", "", "", ""}},
      {"http:/dir/x.htm", "", {"http", "", "", "", "", "/dir/x.htm"}},
      {"http:x.htm", "", {"http", "", "", "", "", "x.htm"}},
      {"./x.htm", "/a/b/c.htm", {"", "", "", "", "", "/a/b/x.htm"}},
      {"../x.htm", "/a/b/c.htm", {"", "", "", "", "", "/a/x.htm"}},
      {"../../x.htm", "/a/b/c.htm", {"", "", "", "", "", "/x.htm"}},
      {"../../../x", "/a/b/c.htm", {"", "", "", "", "", "/x"}},
      {"./x", "", {"", "", "", "", "", "/x"}},
      {"", "", {}},
      {"", "/a/b/c.htm", {}},
  };
  ExpectSplits(cases);
}

TEST(SplitUrl, UserInformation) {
  const SplitCase cases[] = {
      {"http://name@server/x", "", {"http", "name", "", "server", "", "/x"}},
      {"http://name:secret@server/x", "", {"http", "name", "secret", "server", "", "/x"}},
      {"http://name:secret@server:8080/x", "", {"http", "name", "secret", "server", "8080", "/x"}},
      {"http://name:@server", "", {"http", "name", "", "server", "", ""}},
      {"http://@server", "", {"http", "", "", "server", "", ""}},
      // The user name ends at the first ":", the host starts after the last "@".
      {"http://u:p@ss:w@rd@server/x", "", {"http", "u", "p@ss:w@rd", "server", "", "/x"}},
      {"http://u:p:w@server:81", "", {"http", "u", "p:w", "server", "81", ""}},
      {"server@host:81", "", {"", "server", "", "host", "81", ""}},
      // "/" ends the authority, so user information never spans a path.
      {"http://server/a@b:c", "", {"http", "", "", "server", "", "/a@b:c"}},
      {"mailto:joe@example.org", "", {"mailto", "joe", "", "example.org", "", ""}},
      {"MAILTO:joe@example.org", "", {"mailto", "joe", "", "example.org", "", ""}},
      {"MailTo:joe@example.org", "", {"mailto", "joe", "", "example.org", "", ""}},
      {"mailto:example.org", "", {"mailto", "", "", "example.org", "", ""}},
  };
  ExpectSplits(cases);
}

TEST(SplitUrl, ProtocolAuthorityAndPathBoundaries) {
  const SplitCase cases[] = {
      {"svn+ssh://host/x", "", {"svn+ssh", "", "", "host", "", "/x"}},
      {"a.b-1://host", "", {"a.b-1", "", "", "host", "", ""}},
      {"Ftp://server/x", "", {"http", "", "", "Ftp", "", "//server/x"}},
      {"/a?u=http://b", "", {"http", "", "", "", "", "/a?u=http://b"}},
      {"http://server:81?q=1/2", "", {"http", "", "", "server", "81", "?q=1/2"}},
      {"http://server/x#frag", "", {"http", "", "", "server", "", "/x#frag"}},
      {"http://server:", "", {"http", "", "", "server", "", ""}},
      {"http://server:abc/x", "", {"http", "", "", "server", "abc", "/x"}},
      {"http://a:1:2/x", "", {"http", "", "", "a:1", "2", "/x"}},
      {"http://", "", {"http", "", "", "", "", ""}},
      {"://", "", {"", "", "", "", "", ""}},
      {"?q", "", {"", "", "", "", "", "?q"}},
      {":81", "", {"", "", "", "", "81", ""}},
  };
  ExpectSplits(cases);
}

// A host in brackets keeps its colons; the port is what follows "]:".
TEST(SplitUrl, BracketedIPv6Hosts) {
  const SplitCase cases[] = {
      {"http://[::1]:8080/x", "", {"http", "", "", "[::1]", "8080", "/x"}},
      {"http://[::1]/x", "", {"http", "", "", "[::1]", "", "/x"}},
      {"http://[::1]", "", {"http", "", "", "[::1]", "", ""}},
      {"http://[::1]:", "", {"http", "", "", "[::1]", "", ""}},
      {"http://[::1]?q=1", "", {"http", "", "", "[::1]", "", "?q=1"}},
      {"http://[2001:db8::a:b]:81", "", {"http", "", "", "[2001:db8::a:b]", "81", ""}},
      {"http://[fe80::1%25eth0]/", "", {"http", "", "", "[fe80::1%25eth0]", "", "/"}},
      {"http://[::ffff:10.0.0.1]:80/", "", {"http", "", "", "[::ffff:10.0.0.1]", "80", "/"}},
      {"http://u:p@[::1]:81/x", "", {"http", "u", "p", "[::1]", "81", "/x"}},
      {"http://u:p@ss@[::1]/x", "", {"http", "u", "p@ss", "[::1]", "", "/x"}},
      {"[::1]:3128", "", {"", "", "", "[::1]", "3128", ""}},
      {"[::1]", "", {"", "", "", "[::1]", "", ""}},
      {"//[::1]:81/x", "", {"http", "", "", "[::1]", "81", "/x"}},
      // Malformed: no "]", or something other than ":port" after it. The host keeps it all,
      // so it names nothing that could be reached by accident.
      {"http://[::1/x", "", {"http", "", "", "[::1", "", "/x"}},
      {"http://[::1]x/y", "", {"http", "", "", "[::1]x", "", "/y"}},
      {"http://[::1]x:80/y", "", {"http", "", "", "[::1]x", "80", "/y"}},
      // A "[" that does not start the host is no bracket at all.
      {"http://a[::1]:80/", "", {"http", "", "", "a[::1]", "80", "/"}},
  };
  ExpectSplits(cases);
}

TEST(UrlHost, AddressAndRequestForms) {
  struct Case {
    const char* Host;
    const char* Address;
    const char* Request;
  };
  const Case cases[] = {
      {"[::1]", "::1", "[::1]"},
      {"[fe80::1%25eth0]", "fe80::1%eth0", "[fe80::1]"},
      {"[fe80::1%eth0]", "fe80::1%eth0", "[fe80::1]"},
      {"server", "server", "server"},
      {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"[::1", "[::1", "[::1"},
      {"[]", "", "[]"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::UrlHostAddress(c.Host), c.Address) << c.Host;
    EXPECT_EQ(http::UrlHostForRequest(c.Host), c.Request) << c.Host;
  }
}

// Only "http://" after "http:" opens an authority; "http:x/y" is a path on the
// current server and must not name "y" as the host to connect to.
TEST(SplitUrl, HttpPrefixWithoutAuthorityIsAPath) {
  const SplitCase cases[] = {
      {"http:x/y", "", {"http", "", "", "", "", "x/y"}},
      {"HTTP:dir/evil.example", "", {"http", "", "", "", "", "dir/evil.example"}},
      {"http:x", "", {"http", "", "", "", "", "x"}},
      {"http:/", "", {"http", "", "", "", "", "/"}},
      {"http:", "", {"http", "", "", "", "", ""}},
      {"Http://server/x", "", {"http", "", "", "server", "", "/x"}},
      {"HTTP://", "", {"http", "", "", "", "", ""}},
  };
  ExpectSplits(cases);
}

TEST(SplitUrl, RelativeMarkersOnlyAtTheStart) {
  const SplitCase cases[] = {
      {"/a/./b", "/base/c", {"http", "", "", "", "", "/a/./b"}},
      {"/a/../b", "/base/c", {"http", "", "", "", "", "/a/../b"}},
      {"http://server/../x", "/base/c", {"http", "", "", "server", "", "/../x"}},
      {"x/./y", "/base/c", {"", "", "", "x", "", "/./y"}},
      {".x", "/base/c", {"", "", "", ".x", "", ""}},
      {"..x", "/base/c", {"", "", "", "..x", "", ""}},
      // Only leading groups climb: later ones stay in the path.
      {"../a/../x", "/a/b/c.htm", {"", "", "", "", "", "/a/a/../x"}},
      {".././x", "/a/b/c.htm", {"", "", "", "", "", "/a/./x"}},
  };
  ExpectSplits(cases);
}

TEST(SplitUrl, ParentDirectoriesStopAtTheRoot) {
  std::string url;
  for (int i = 0; i < 50; ++i) url += "../";
  url += "x.htm";
  const SplitCase cases[] = {
      {"../x", "/a/b/c/d.htm", {"", "", "", "", "", "/a/b/x"}},
      {"../../x", "/a/b/c/d.htm", {"", "", "", "", "", "/a/x"}},
      {"../../../x", "/a/b/c/d.htm", {"", "", "", "", "", "/x"}},
      {"../../../../x", "/a/b/c/d.htm", {"", "", "", "", "", "/x"}},
      {url.c_str(), "/a/b/c/d.htm", {"", "", "", "", "", "/x.htm"}},
      {"../", "/a/b/", {"", "", "", "", "", "/a/"}},
      {"../x", "", {"", "", "", "", "", "/x"}},
      {"../x", "noslash", {"", "", "", "", "", "/x"}},
      {"../x", "/", {"", "", "", "", "", "/x"}},
      {"./", "/a/b", {"", "", "", "", "", "/a/"}},
      {"./x", "noslash", {"", "", "", "", "", "/x"}},
      // A relative URL yields only a path, even against an absolute base.
      {"./x", "http://server:81/a/b", {"", "", "", "", "", "http://server:81/a/x"}},
      {"../x", "http://server/a/b", {"", "", "", "", "", "http://server/x"}},
  };
  ExpectSplits(cases);
}

class SplitUrlOutputs : public ::testing::Test {
 protected:
  // Every output starts out holding something the split must not keep.
  void SplitWithStaleOutputs(const std::string& url, const std::string& base) {
    P_ = {"stale", "stale", "stale", "stale", "stale", base};
    SplitUrl(url, P_.Proto, P_.User, P_.Pass, P_.Host, P_.Port, P_.Path);
  }
  UrlParts P_;
};

TEST_F(SplitUrlOutputs, EveryOutputIsEmptiedOnEntry) {
  const SplitCase cases[] = {
      {"", "/base/x", {}},
      {"./y", "/base/x", {"", "", "", "", "", "/base/y"}},
      {"../y", "/base/x", {"", "", "", "", "", "/y"}},
      {"server", "/base/x", {"", "", "", "server", "", ""}},
      {"/p", "/base/x", {"http", "", "", "", "", "/p"}},
      {"http:p", "/base/x", {"http", "", "", "", "", "p"}},
      {"http://h:1", "/base/x", {"http", "", "", "h", "1", ""}},
      {"mailto:a@b", "/base/x", {"mailto", "a", "", "b", "", ""}},
  };
  for (const SplitCase& c : cases) {
    SplitWithStaleOutputs(c.Url, c.Base);
    EXPECT_EQ(P_, c.Expected) << "URL \"" << c.Url << "\"";
  }
}

TEST_F(SplitUrlOutputs, UrlMayBeOneOfTheOutputs) {
  std::string s = "http://user:pw@server:81/x";
  SplitUrl(s, P_.Proto, P_.User, P_.Pass, s, P_.Port, P_.Path);
  EXPECT_EQ(s, "server");
  EXPECT_EQ(P_.Path, "/x");

  std::string path = "../y";  // doubles as the base, whose directory is "../"
  SplitUrl(path, P_.Proto, P_.User, P_.Pass, P_.Host, P_.Port, path);
  EXPECT_EQ(path, "/y");
  EXPECT_TRUE(P_.Host.empty());
}

TEST(LastPos, FindsTheLastOccurrenceCountingFromZero) {
  const std::size_t none = std::string::npos;
  const struct {
    const char* Sub;
    const char* S;
    std::size_t Expected;
  } cases[] = {
      {"/", "/a/b", 2},  {"/", "/", 0},       {"ab", "abab", 2},     {"aa", "aaa", 1},
      {"abc", "abc", 0}, {"x", "/a/b", none}, {"abcd", "abc", none}, {"/", "", none},
      {"", "abc", none}, {"", "", none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LastPos(c.Sub, c.S), c.Expected) << "\"" << c.Sub << "\" in \"" << c.S << "\"";
}

TEST(UrlBase, KeepsUpToTheLastSlashOrColonBeforeTheQuery) {
  const struct {
    const char* S;
    const char* Expected;
  } cases[] = {
      {"/dir/page.htm", "/dir/"},
      {"/dir/page.htm?x=/y", "/dir/"},
      {"/dir/page.htm?x=a:b", "/dir/"},
      {"http://server/a", "http://server/"},
      {"http://server", "http://"},
      {"server:81", "server:"},
      {"mailto:joe", "mailto:"},
      {"page.htm", ""},
      {"page.htm?u=/x:y", ""},
      {"?/x", ""},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlBase(c.S), c.Expected) << "\"" << c.S << "\"";
}

TEST(ReplaceExt, ReplacesAfterTheLastDotOrAppends) {
  const struct {
    const char* Name;
    const char* Ext;
    const char* Expected;
  } cases[] = {
      {"setup.exe", "htm", "setup.htm"}, {"index", "htm", "index.htm"},
      {"a.b.c", "htm", "a.b.htm"},       {"a.", "htm", "a.htm"},
      {".profile", "htm", ".htm"},       {"", "htm", ".htm"},
      {"page.html", "txt", "page.txt"},  {"x.y", "", "x."},
  };
  for (const auto& c : cases) {
    std::string name = c.Name;
    ReplaceExt(name, c.Ext);
    EXPECT_EQ(name, c.Expected) << "\"" << c.Name << "\" with \"" << c.Ext << "\"";
  }
}

}  // namespace
