// The window's "Resume an interrupted download": GetToFile goes on from FILE.part with Range and
// If-Range, takes each answer as the command line's -c does and says so in the log, keeps what
// arrived of a failed or aborted download as the part, and leaves everything as it was when the
// option is off.

#include <QCheckBox>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "app/OptionsDialog.h"
#include "support/Peers.h"
#include "support/ResumeReplies.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;

using namespace support::resume;
const std::string UsersFile = "the user's own file";

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class ResumeTest : public FormFixture {
 protected:
  std::filesystem::path LocalFile = Dir.Path() / "local.bin";
  std::string File = LocalFile.string();
  std::string Part = File + ".part";
  std::string Validator = Part + ".validator";

  void SetUp() override {
    FormFixture::SetUp();
    Form->show();
    Form->DataEdit->setText(QString::fromStdString(File));
  }

  void SetResume(bool on) {
    Form->RunOptionsDialog = [on](TOptionsDialog& dialog) {
      EXPECT_TRUE(dialog.Resume->isEnabled());
      dialog.Resume->setChecked(on);
      return dialog.TryAccept();
    };
    Form->OptionsButtonClick();
    ASSERT_EQ(Form->Options().Resume, on);
  }

  // What a file holds, or nothing when it is not there.
  static std::optional<std::string> Content(const std::string& name) {
    if (!std::filesystem::exists(name)) return std::nullopt;
    return PeerReadFile(name);
  }

  // Each file of the three as given; nothing: it is not there.
  void Lay(const std::optional<std::string>& file, const std::optional<std::string>& part,
           const std::optional<std::string>& validator) {
    const std::pair<const std::string*, const std::optional<std::string>*> files[] = {
        {&File, &file}, {&Part, &part}, {&Validator, &validator}};
    for (const auto& [name, content] : files) {
      std::filesystem::remove(*name);
      if (*content) Dir.Write(std::filesystem::path(*name).filename().string(), **content);
    }
  }

  void SetUrl(const ScriptedHttpServer& server) {
    Form->URLEdit->setText(QString::fromStdString(server.Url("/doc")));
  }
};

// Each answer ends in the document byte for byte, or in the user's file and the part exactly
// as they were; the log says which in the command line's words.
TEST_F(ResumeTest, EachAnswerEndsInTheDocumentOrInThePartAsItWas) {
  const std::optional<std::string> none;
  const struct {
    const char* name;
    std::optional<std::string> part, validator;  // before the click
    std::string reply;
    bool succeeds;
    std::vector<std::string> sent;  // request lines that must be there
    std::vector<std::string> notSent;
    std::string logged;
    std::optional<std::string> partAfter, validatorAfter;  // the file: Doc, or as it was
  } cases[] = {
      {"206 from the part's end appends",
       Head10,
       "\"v1\"\n",
       Partial(10, "ETag: \"v1\"\r\n"),
       true,
       {"Range: bytes=10-", "If-Range: \"v1\""},
       {},
       "resuming at byte 10",
       none,
       none},
      {"206 without a validator kept: Range alone",
       Head10,
       none,
       Partial(10),
       true,
       {"Range: bytes=10-"},
       {"If-Range:"},
       "resuming at byte 10",
       none,
       none},
      {"200 from a server without ranges starts over",
       Head10,
       none,
       Whole(),
       true,
       {"Range: bytes=10-"},
       {},
       "the server sent the whole document (200), starting over",
       none,
       none},
      {"200 for a changed document starts over",
       "stale part",
       "\"v1\"\n",
       Whole("ETag: \"v2\"\r\n"),
       true,
       {"If-Range: \"v1\""},
       {},
       "the document changed (200 for If-Range), starting over",
       none,
       none},
      {"416 for a whole part finishes it",
       Doc,
       "\"v1\"\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */34\r\n"
       "Content-Length: 44\r\n\r\nthis page is not a part of the document ....",
       true,
       {"Range: bytes=34-"},
       {},
       "the part is already whole (416 for byte 34)",
       none,
       none},
      {"206 for another range keeps the part",
       Head10,
       "\"v1\"\n",
       Partial(5, "ETag: \"v1\"\r\n"),
       false,
       {"Range: bytes=10-"},
       {},
       "the server sent Content-Range 'bytes 5-33/34', not from byte 10; '" + Part +
           "' kept as it was",
       Head10,
       "\"v1\"\n"},
      {"206 of a document whose ETag changed keeps the part",
       Head10,
       "\"v1\"\n",
       Partial(10, "ETag: \"v2\"\r\n"),
       false,
       {"If-Range: \"v1\""},
       {},
       "the document changed (ETag \"v2\", the part is of \"v1\"); '" + Part + "' kept as it was",
       Head10,
       "\"v1\"\n"},
      {"an error page joins nothing",
       Head10,
       "\"v1\"\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\n<p>gone</p>",
       false,
       {"Range: bytes=10-"},
       {},
       "The file '" + File + "' was left as it was",
       Head10,
       "\"v1\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Add(ScriptedReply::Canned(c.reply));
    SetUrl(server);
    SetResume(true);
    Lay(UsersFile, c.part, c.validator);
    Form->GetToFileBtnClick();

    const std::vector<std::string> log = Log();
    const std::string request = server.Requests().at(0).Header;
    for (const std::string& line : c.sent)
      EXPECT_NE(request.find(line + "\r\n"), std::string::npos) << line << "\n" << request;
    for (const std::string& line : c.notSent)
      EXPECT_EQ(request.find(line), std::string::npos) << line << "\n" << request;
    EXPECT_TRUE(Contains(log, "Resume is on: going on from '" + Part + "' (" +
                                  std::to_string(c.part->size()) + " bytes)"));
    EXPECT_TRUE(Contains(log, c.logged));
    EXPECT_EQ(Content(File), c.succeeds ? Doc : UsersFile);
    EXPECT_EQ(Content(Part), c.partAfter);
    EXPECT_EQ(Content(Validator), c.validatorAfter);
    if (c.succeeds) {
      EXPECT_EQ(Document().back(), "Document stored in '" + File + "' Size=34");
    } else {
      EXPECT_TRUE(Contains(log, "GET Failed !"));
      EXPECT_EQ(log.back(), c.logged);
    }
    EXPECT_TRUE(Idle());
    // No temporary file stays behind.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      if (entry.path().filename().string().rfind("local.bin", 0) == 0) ++files;
    EXPECT_EQ(files, 1u + (c.partAfter ? 1 : 0) + (c.validatorAfter ? 1 : 0));
  }
}

// An interrupted download leaves its part and validator, and the next click goes on from there
// until the file is whole; the range was for those requests alone.
TEST_F(ResumeTest, AnInterruptedDownloadGoesOnWhereItStopped) {
  ScriptedHttpServer server;
  SetUrl(server);
  SetResume(true);
  Lay(std::nullopt, std::nullopt, std::nullopt);

  // No part yet: cut short, what arrived becomes the part (not the file) with its validator.
  server.Add(ScriptedReply::Canned("HTTP/1.1 200 OK\r\nContent-Length: 34\r\nETag: \"v1\"\r\n\r\n" +
                                   Doc.substr(0, 7)));
  Form->GetToFileBtnClick();
  EXPECT_TRUE(Contains(Log(), "Resume is on: no '" + Part + "' to go on from"));
  EXPECT_EQ(Log().back(),
            "The file '" + File + "' was not made; what arrived (7 bytes) is in '" + Part + "'");
  EXPECT_EQ(Content(File), std::nullopt);
  EXPECT_EQ(Content(Part), Doc.substr(0, 7));
  EXPECT_EQ(Content(Validator), "\"v1\"\n");

  // Aborted after five more bytes: the part grows by them and keeps its validator.
  ScriptedReply slow = ScriptedReply::Pieces(
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-33/34\r\nContent-Length: 27\r\n"
       "ETag: \"v1\"\r\n\r\n",
       Doc.substr(7, 5)});
  slow.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  server.Add(slow);
  OnFirstBodyData([this] { Form->AbortButton->click(); });
  Form->GetToFileBtnClick();
  server.OpenGate();
  EXPECT_TRUE(Contains(Log(), "resuming at byte 7"));
  EXPECT_EQ(Content(File), std::nullopt);
  EXPECT_EQ(Content(Part), Doc.substr(0, 12));
  EXPECT_EQ(Content(Validator), "\"v1\"\n");
  EXPECT_NE(server.Requests().at(1).Header.find("If-Range: \"v1\"\r\n"), std::string::npos);

  // The rest.
  server.Add(ScriptedReply::Canned(Partial(12, "ETag: \"v1\"\r\n")));
  Form->GetToFileBtnClick();
  EXPECT_NE(server.Requests().at(2).Header.find("Range: bytes=12-\r\n"), std::string::npos);
  EXPECT_EQ(Content(File), Doc);
  EXPECT_EQ(Content(Part), std::nullopt);
  EXPECT_EQ(Content(Validator), std::nullopt);

  // Off again, and every action after a resumed one asks for the whole document: neither the
  // range asked for nor the one the 206 answered with is sent again.
  SetResume(false);
  Lay(UsersFile, Head10, "\"v1\"\n");
  server.Add(ScriptedReply::Canned(Whole()));
  Form->GetToFileBtnClick();
  const std::string request = server.Requests().at(3).Header;
  EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
  EXPECT_EQ(request.find("If-Range:"), std::string::npos) << request;
  EXPECT_EQ(Content(File), Doc);
}

// Off, the window does as it always did: no range, and a part of an earlier failure is replaced
// by what arrived this time (its validator, which no longer describes it, goes).
TEST_F(ResumeTest, OffTheOptionReplacesThePart) {
  ScriptedHttpServer server;
  SetUrl(server);
  Lay(UsersFile, Head10, "\"v1\"\n");
  server.Add(ScriptedReply::Canned("HTTP/1.1 200 OK\r\nContent-Length: 34\r\n\r\nfresh"));
  Form->GetToFileBtnClick();
  const std::string request = server.Requests().at(0).Header;
  EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
  EXPECT_FALSE(AnyStartsWith(Log(), "Resume is on"));
  EXPECT_FALSE(AnyStartsWith(Log(), "resuming"));
  EXPECT_EQ(Content(File), UsersFile);
  EXPECT_EQ(Content(Part), "fresh");
  EXPECT_EQ(Content(Validator), std::nullopt);
  EXPECT_EQ(Log().back(), "The file '" + File +
                              "' was left as it was; what arrived (5 bytes) is in '" + Part + "'");
}

// An upload sends no range, whatever part lies beside its file, and leaves the part alone.
TEST_F(ResumeTest, PutIsNotResumed) {
  ScriptedHttpServer server;
  SetUrl(server);
  SetResume(true);
  Lay(UsersFile, Head10, "\"v1\"\n");
  server.Add(ScriptedReply::Canned("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  Form->PutButtonClick();
  const std::string request = server.Requests().at(0).Header;
  EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
  EXPECT_FALSE(AnyStartsWith(Log(), "Resume is on"));
  EXPECT_EQ(Content(Part), Head10);
  EXPECT_EQ(Content(Validator), "\"v1\"\n");
}

// Against nginx, which honours Range and If-Range.
TEST_F(ResumeTest, ResumeAgainstNginx) {
  if (const std::string missing = NginxPeer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  NginxPeer web;
  const std::string doc = support::PatternBytes(3 * 1024 * 1024 + 17);
  web.AddFile("doc.bin", doc);
  Form->URLEdit->setText(QString::fromStdString(web.Url("/doc.bin")));

  // The ETag, from a whole download with the option off.
  Form->GetToFileBtnClick();
  ASSERT_EQ(Content(File), doc);
  std::string etag;
  for (const std::string& line : Log())
    if (line.rfind("hdr>ETag: ", 0) == 0) etag = line.substr(10);
  ASSERT_FALSE(etag.empty());

  SetResume(true);
  const struct {
    const char* name;
    std::size_t have;
    std::optional<std::string> validator;
    std::string logged;
  } cases[] = {
      {"the part goes on", 1000003, etag + "\n", "resuming at byte 1000003"},
      {"no validator kept", 5, std::nullopt, "resuming at byte 5"},
      {"a part of an older version", 1000003, "\"0-0\"\n",
       "the document changed (200 for If-Range), starting over"},
      {"a whole part", doc.size(), etag + "\n",
       "the part is already whole (416 for byte " + std::to_string(doc.size()) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lay(UsersFile, doc.substr(0, c.have), c.validator);
    Form->GetToFileBtnClick();
    EXPECT_TRUE(Contains(Log(), c.logged)) << web.AccessLog();
    EXPECT_TRUE(Content(File) == doc);
    EXPECT_EQ(Content(Part), std::nullopt);
    EXPECT_EQ(Content(Validator), std::nullopt);
    EXPECT_EQ(Document().back(),
              "Document stored in '" + File + "' Size=" + std::to_string(doc.size()));
  }
}

}  // namespace
