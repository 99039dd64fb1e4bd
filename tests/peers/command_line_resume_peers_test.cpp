// -c against nginx, which honours Range and If-Range: the part goes on to the document byte for
// byte, a part of an older version starts over, and a whole part is finished by the 416.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/CliRunner.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/ScriptedHttpServer.h"

namespace {

// The ETag line of a header printed by "head".
std::string ETagOf(const std::string& header) {
  const std::string name = "ETag: ";
  const std::size_t at = header.find(name);
  // An empty result means the header has no such line; the caller asserts on it.
  if (at == std::string::npos) return std::string();
  // With no line end after the tag this is npos, and the count computed below stays larger than
  // the rest of the text, so substr simply runs to the end.
  const std::size_t end = header.find_first_of("\r\n", at);
  return header.substr(at + name.size(), end - at - name.size());
}

TEST(CommandLineResumePeers, ResumeAgainstNginx) {
  if (const std::string missing = NginxPeer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  NginxPeer web;
  const std::string doc = support::PatternBytes(3 * 1024 * 1024 + 17);
  web.AddFile("doc.bin", doc);
  PeerTempDir scratch("brindle-cli-resume");
  const std::string target = (scratch.Path() / "doc.bin").string();
  const std::string part = target + ".part";
  const std::vector<std::string> env{"HOME=" + scratch.Path().string()};
  const std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY"};

  const CliOutcome head = RunCli({"head", web.Url("/doc.bin")}, env, unset);
  ASSERT_EQ(head.Status, 0) << head.Err;
  const std::string etag = ETagOf(head.Out);
  // An empty tag would write no validator file below and quietly turn the first and last rows into
  // the "no validator kept" case.
  ASSERT_FALSE(etag.empty()) << head.Out;

  const struct {
    const char* name;
    std::size_t have;
    std::string validator;
    std::string logged;
  } cases[] = {
      {"the part goes on", 1000003, etag, "resuming at byte 1000003"},
      {"no validator kept", 5, "", "resuming at byte 5"},
      {"a part of an older version", 1000003, "\"0-0\"",
       "the document changed (200 for If-Range), starting over"},
      {"a whole part", doc.size(), etag, "the part is already whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    // The part is a true prefix of the document in each row, even the "older version" one. There
    // only the validator differs, so the logged text, not the final content, shows that the
    // transfer started over.
    scratch.Write("doc.bin.part", doc.substr(0, c.have));
    // Removed first and written only when the row has one, so that no validator carries over from
    // the row before.
    std::filesystem::remove(part + ".validator");
    if (!c.validator.empty()) scratch.Write("doc.bin.part.validator", c.validator + "\n");
    const CliOutcome outcome = RunCli({"get", web.Url("/doc.bin"), target, "-c"}, env, unset);
    EXPECT_EQ(outcome.Status, 0) << outcome.Err << web.AccessLog();
    EXPECT_NE(outcome.Err.find(c.logged), std::string::npos) << outcome.Err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 3145745 bytes.
    EXPECT_TRUE(PeerReadFile(target) == doc);
    // A finished get leaves neither the part nor its validator behind, which could otherwise be
    // taken up by a later -c.
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(part + ".validator"));
  }
}

}  // namespace
