// What may stand in the request line's target, and the scheme of a Location value.

#include <gtest/gtest.h>

#include <string>

#include "http/RequestTarget.h"

TEST(RequestTarget, FragmentDroppedAndUnsafeBytesEncoded) {
  const struct {
    std::string In;
    std::string Out;
  } Cases[] = {
      {"/dir/file.htm?x=1", "/dir/file.htm?x=1"},
      {"/page#section", "/page"},
      {"/a b#c d", "/a%20b"},
      {"/x\r\nHost: evil", "/x%0D%0AHost:%20evil"},
      {std::string("/nul\0byte", 9), "/nul%00byte"},
      {"/tab\there\x7f", "/tab%09here%7F"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},
      {"/already%20encoded", "/already%20encoded"},
      {"http://host:8080/p?q#f", "http://host:8080/p?q"},
      {"#only", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(http::RequestTarget(C.In), C.Out) << C.In;
}

TEST(RequestTarget, SchemeOfALocation) {
  const struct {
    const char* In;
    const char* Scheme;
  } Cases[] = {
      {"http://h/x", "http"},
      {"HTTP://h/x", "HTTP"},
      {"https://h/", "https"},
      {"ftp://h/f", "ftp"},
      {"mailto:a@b", "mailto"},
      {"file:///etc/passwd", "file"},
      {"svn+ssh://h", "svn+ssh"},
      {"/path", ""},
      {"page.htm", ""},
      {"dir/a:b", ""},
      {"?q=a:b", ""},
      {"1abc:x", ""},
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(http::UrlScheme(C.In), C.Scheme) << C.In;
}
