/*
 * Checks that DeriveDocumentName keeps what follows the last slash before the query, so slashes
 * inside the query do not count, that an empty rest becomes "document.htm", and that a name is cut
 * to 255 bytes even if this costs its extension.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/DocumentName.h"

namespace {

TEST(DeriveDocumentName, KeepsTheLastSegmentWithoutTheQuery) {
  const struct {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {"/dir/file.htm?x=1", "file.htm"},
      {"/dir/", "document.htm"},
      {"file", "file"},
      {"/file.htm", "file.htm"},
      {"", "document.htm"},
      {"/", "document.htm"},
      {"?x=1", "document.htm"},
      {"/dir/?x=/a/b.htm", "document.htm"},
      {"/a/b.cgi?u=http://x/y.htm", "b.cgi"},
      {"http://server/dir/page.htm", "page.htm"},
      {"/dir/x#frag", "x#frag"},
      {"/" + std::string(300, 'n') + ".htm", std::string(255, 'n')},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(DeriveDocumentName(c.Path), c.Expected) << c.Path;
}

}  // namespace
