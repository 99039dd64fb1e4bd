// The window's transfers against loopback servers: log lines, document pane, buttons, failures,
// and a window that stays live (abort, close) while a transfer runs.

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "http/HttpProt.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;

class TransferTest : public FormFixture {
 protected:
  ScriptedHttpServer Server;
  std::filesystem::path LocalFile = Dir.Path() / "local.bin";

  void SetUp() override {
    FormFixture::SetUp();
    Form->show();
    Form->DataEdit->setText(QString::fromStdString(LocalFile.string()));
  }

  void SetUrl(const std::string& path) {
    Form->URLEdit->setText(QString::fromStdString(Server.Url(path)));
  }

  // The request lines as logged: "cmd> " + each line, then "cmd> " alone.
  std::vector<std::string> LoggedRequest(std::size_t request = 0) const {
    std::vector<std::string> lines;
    for (const std::string& line : Server.Requests().at(request).Lines())
      lines.push_back("cmd> " + line);
    lines.push_back("cmd> ");
    return lines;
  }

  // The progress display; the Timing line has a place of its own.
  std::string ShownBeforeTiming() const { return Form->ProgressLabel->text().toStdString(); }
};

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(TransferTest, DownloadLogsTheExchangeAndStoresTheFile) {
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Type: Text/Plain\r\n",
                                    "Content-Length: 11\r\n\r\nhello ", "world"}));
  SetUrl("/dir/file.txt");
  Form->GetToFileBtnClick();

  EXPECT_EQ(Log(), Concat({{"Not using proxy"},
                           LoggedRequest(),
                           {"RequestDone Error = 0", "StatusCode = 200", "hdr>HTTP/1.0 200 OK",
                            "hdr>Content-Type: Text/Plain", "hdr>Content-Length: 11"}}));
  EXPECT_EQ(Document(),
            (std::vector<std::string>{"Content type is text/plain",
                                      "Document stored in '" + LocalFile.string() + "' Size=11"}));
  EXPECT_EQ(PeerReadFile(LocalFile), "hello world");
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Errors.empty());
  const std::string request = Server.Requests().at(0).Header;
  EXPECT_NE(request.find("User-Agent: Test temporary utility\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("If-Modified-Since"), std::string::npos) << request;
  // The progress display shows the finished count and hides its bar.
  EXPECT_FALSE(Form->ProgressBar->isVisible());
}

TEST_F(TransferTest, ResponseWithoutContentTypeLeavesItBlank) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nabc"));
  SetUrl("/x");
  Form->GetToFileBtnClick();
  EXPECT_EQ(Document().at(0), "Content type is ");
  EXPECT_EQ(Document().at(1), "Document stored in '" + LocalFile.string() + "' Size=3");
}

TEST_F(TransferTest, ProxyLineNamesHostAndPortField) {
  const struct {
    const char* portField;
    bool hostCarriesPort;
  } cases[] = {{"", true}, {"PORT", false}};
  for (const auto& c : cases) {
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
    const std::string port = c.portField == std::string("PORT") ? Server.PortText() : c.portField;
    const std::string host = c.hostCarriesPort ? "127.0.0.1:" + Server.PortText() : "127.0.0.1";
    Form->ProxyHostEdit->setText(QString::fromStdString(host));
    Form->ProxyPortEdit->setText(QString::fromStdString(port));
    Form->URLEdit->setText("http://origin.test/doc");
    Form->GetToFileBtnClick();
    EXPECT_EQ(Log().at(0), "Using proxy '" + host + ":" + port + "'");
    EXPECT_EQ(Log().at(1), "cmd> GET http://origin.test/doc HTTP/1.0");
  }
}

// A login typed into the proxy field goes to the proxy in Proxy-Authorization; the log shows
// neither the password nor its encoding. The next request without one sends none.
TEST_F(TransferTest, LoginInTheProxyFieldIsSentToTheProxyAndNeverShown) {
  const std::string port = Server.PortText();
  const struct {
    std::string field;
    std::string shownProxy;
    std::string sent;  // the encoded login, or empty for no Proxy-Authorization at all
  } cases[] = {
      {"pal:pr0xy-pw@127.0.0.1:" + port, "127.0.0.1:" + port, "cGFsOnByMHh5LXB3"},
      {"http://pal:pr0xy-pw@127.0.0.1:" + port, "http://127.0.0.1:" + port, "cGFsOnByMHh5LXB3"},
      {"pal@127.0.0.1:" + port, "127.0.0.1:" + port, "cGFsOg=="},  // "pal:"
      {"127.0.0.1:" + port, "127.0.0.1:" + port, ""},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nthrough the proxy"));
    Form->ProxyHostEdit->setText(QString::fromStdString(c.field));
    Form->ProxyPortEdit->setText("8080");
    Form->URLEdit->setText("http://origin.test/doc");
    Form->GetToFileBtnClick();
    const std::string header = Server.Requests().at(request++).Header;
    EXPECT_EQ(header.find("Proxy-Authorization") != std::string::npos, !c.sent.empty()) << header;
    if (!c.sent.empty()) {
      EXPECT_NE(header.find("Proxy-Authorization: Basic " + c.sent + "\r\n"), std::string::npos)
          << header;
    }
    EXPECT_EQ(Log().at(0), "Using proxy '" + c.shownProxy + ":8080'");
    for (const std::string& line : Log()) {
      EXPECT_EQ(line.find("pr0xy-pw"), std::string::npos) << line;
      if (!c.sent.empty()) {
        EXPECT_EQ(line.find(c.sent), std::string::npos) << line;
      }
    }
    EXPECT_EQ(PeerReadFile(LocalFile), "through the proxy");
    // The field itself keeps what was typed.
    EXPECT_EQ(Form->ProxyHostEdit->text().toStdString(), c.field);
  }
}

TEST_F(TransferTest, EmptyUrlFailsToResolveAndLeavesAnEmptyFile) {
  Form->URLEdit->clear();
  Form->GetToFileBtnClick();
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"Not using proxy", "RequestDone Error = 10022",
                                      "GET Failed !", "StatusCode   = 404",
                                      "ReasonPhrase = can't resolve hostname to IP address"}));
  EXPECT_EQ(Document(), std::vector<std::string>{""});
  ASSERT_TRUE(std::filesystem::exists(LocalFile));
  EXPECT_EQ(std::filesystem::file_size(LocalFile), 0u);
  EXPECT_TRUE(Idle());
}

TEST_F(TransferTest, ServerErrorIsReportedAndThePartialBodyKept) {
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>gone</p>"));
  SetUrl("/missing");
  Form->GetToFileBtnClick();
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 6u);
  // The failure lines, then what the server said.
  EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
            (std::vector<std::string>{"RequestDone Error = 0", "GET Failed !", "StatusCode   = 404",
                                      "ReasonPhrase = Not Found", "hdr>HTTP/1.0 404 Not Found",
                                      "hdr>Content-Type: text/html"}));
  EXPECT_EQ(PeerReadFile(LocalFile), "<p>gone</p>");
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Errors.empty());
}

// A file the user already has is replaced only by a document that arrived whole. After a
// failure it is left as it was, what arrived is kept as FILE.part, and the log says so.
TEST_F(TransferTest, AFailedDownloadLeavesTheUsersFileAsItWas) {
  const std::string file = LocalFile.string();
  const struct {
    const char* name;
    std::string reply;  // empty: no server at all
    std::string part;   // what FILE.part holds; empty: none is made
    std::string logged;
  } cases[] = {
      {"refused by the server", "HTTP/1.0 404 Not Found\r\n\r\n<p>gone</p>", "<p>gone</p>",
       "The file '" + file + "' was left as it was; what arrived (11 bytes) is in '" + file +
           ".part'"},
      {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "only this",
       "The file '" + file + "' was left as it was; what arrived (9 bytes) is in '" + file +
           ".part'"},
      {"no server", "", "", "The file '" + file + "' was left as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dir.Write("local.bin", "the user's own file");
    std::filesystem::remove(file + ".part");
    if (c.reply.empty()) {
      Form->URLEdit->clear();
    } else {
      Server.Add(ScriptedReply::Canned(c.reply));
      SetUrl("/doc");
    }
    Form->GetToFileBtnClick();
    EXPECT_EQ(PeerReadFile(LocalFile), "the user's own file");
    EXPECT_EQ(std::filesystem::exists(file + ".part"), !c.part.empty());
    EXPECT_EQ(PeerReadFile(file + ".part"), c.part);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(log.back(), c.logged);
    EXPECT_NE(std::find(log.begin(), log.end(), "GET Failed !"), log.end());
    EXPECT_EQ(Form->ProgressLabel->text().toStdString().rfind("failed\n", 0), 0u);
    EXPECT_TRUE(Idle());
  }
  // A whole document takes the file's place; no temporary file is left beside it.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew"));
  SetUrl("/doc");
  Form->GetToFileBtnClick();
  EXPECT_EQ(PeerReadFile(LocalFile), "new");
  EXPECT_EQ(Document().back(), "Document stored in '" + file + "' Size=3");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>{"local.bin"});
}

TEST_F(TransferTest, AbortLeavesTheUsersFileAndKeepsWhatArrivedBesideIt) {
  Dir.Write("local.bin", "the user's own file");
  ScriptedReply reply = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(1000, 'x')});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  SetUrl("/slow");
  OnFirstBodyData([this] { Form->AbortButton->click(); });
  Form->GetToFileBtnClick();
  Server.OpenGate();
  EXPECT_EQ(PeerReadFile(LocalFile), "the user's own file");
  EXPECT_EQ(PeerReadFile(LocalFile.string() + ".part"), std::string(1000, 'x'));
  EXPECT_EQ(Log().back(), "The file '" + LocalFile.string() +
                              "' was left as it was; what arrived (1000 bytes) is in '" +
                              LocalFile.string() + ".part'");
  EXPECT_EQ(ShownBeforeTiming(), "aborted\n1000 B kept");
}

TEST_F(TransferTest, AbortDuringDownloadEndsItAsAFailure) {
  ScriptedReply reply = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(1000, 'x')});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  SetUrl("/slow");
  bool busyWhileWaiting = false;
  OnFirstBodyData([this, &busyWhileWaiting] {
    busyWhileWaiting = !Form->GetToFileBtn->isEnabled() && Form->AbortButton->isEnabled();
    // Typing into a field while the transfer runs works and does not disturb it.
    Form->URLEdit->setText("edited meanwhile");
    Form->AbortButton->click();
  });
  Form->GetToFileBtnClick();
  Server.OpenGate();

  EXPECT_TRUE(busyWhileWaiting);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
            (std::vector<std::string>{"RequestDone Error = 3", "GET Failed !", "StatusCode   = 404",
                                      "ReasonPhrase = Connection aborted on request",
                                      "hdr>HTTP/1.0 200 OK", "hdr>Content-Length: 100000"}));
  EXPECT_EQ(PeerReadFile(LocalFile), std::string(1000, 'x'));
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "edited meanwhile");
  EXPECT_TRUE(Idle());
  EXPECT_EQ(EndProgramCalls, 0);
}

TEST_F(TransferTest, ProgressShowsWhileATransferRuns) {
  ScriptedReply reply = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n", std::string(1000, 'x')});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  SetUrl("/slow");
  bool barShown = false;
  int barMaximum = 0;
  OnFirstBodyData([this, &barShown, &barMaximum] {
    barShown = Form->ProgressBar->isVisible();
    barMaximum = Form->ProgressBar->maximum();
    Form->AbortButton->click();
  });
  Form->GetToFileBtnClick();
  Server.OpenGate();
  EXPECT_TRUE(barShown);
  EXPECT_EQ(barMaximum, 100);
  // Once over, the display tells how it ended, not the last percentage.
  EXPECT_FALSE(Form->ProgressBar->isVisible());
  EXPECT_EQ(ShownBeforeTiming(), "aborted\n1000 B kept");
}

TEST_F(TransferTest, ProgressShowsTheResponseOnceItsHeaderIsIn) {
  const struct {
    const char* name;
    std::string header;
    std::string shown;  // the first line while the body arrives
  } cases[] = {
      {"all of it", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2000\r\n\r\n",
       "200 OK, text/plain, " + TTransferProgress::FormatBytes(2000)},
      {"no type, no length", "HTTP/1.0 203 Partial Info\r\n\r\n", "203 Partial Info"},
      {"a reason in Latin-1", "HTTP/1.0 200 D\xE9j\xE0 vu\r\n\r\n", "200 D\xC3\xA9j\xC3\xA0 vu"},
  };
  int gate = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReply reply = ScriptedReply::Pieces({c.header, std::string(1000, 'x')});
    // Each reply waits for a gate of its own: those opened before stay open.
    reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, ++gate});
    Server.Add(reply);
    SetUrl("/slow");
    std::string shown;
    OnFirstBodyData([this, &shown] {
      shown = Form->ProgressLabel->text().toStdString();
      Form->AbortButton->click();
    });
    Form->GetToFileBtnClick();
    Server.OpenGate();
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.shown);
  }
}

TEST_F(TransferTest, ProgressTellsHowTheTransferEnded) {
  Dir.Write("upload.bin", "data");
  const std::string upload = (Dir.Path() / "upload.bin").string();
  const struct {
    const char* name;
    bool put;
    std::string reply;  // empty: no server at all
    std::string shown;  // the progress display afterwards (its first line for a success)
  } cases[] = {
      {"download", false, "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
       "11 B of 11 B (100%)"},
      {"refused download, body complete", false,
       "HTTP/1.0 404 Not Found\r\nContent-Length: 11\r\n\r\n<p>gone</p>", "failed\n11 B kept"},
      {"no server", false, "", "failed\n0 B kept"},
      {"refused upload", true, "HTTP/1.0 405 Method Not Allowed\r\n\r\n", "failed\n4 B sent"},
      {"upload", true, "HTTP/1.0 201 Created\r\n\r\n", "4 B of 4 B (100%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply.empty()) {
      Form->URLEdit->clear();
    } else {
      Server.Add(ScriptedReply::Canned(c.reply));
      SetUrl("/doc");
    }
    Form->DataEdit->setText(QString::fromStdString(c.put ? upload : LocalFile.string()));
    if (c.put) {
      Form->PutButtonClick();
    } else {
      Form->GetToFileBtnClick();
    }
    const std::string shown = ShownBeforeTiming();
    EXPECT_EQ(shown.substr(
                  0, c.shown.find('%') == std::string::npos ? std::string::npos : shown.find('\n')),
              c.shown);
    // Where the time went comes last, once the request has reached the network.
    // The whole line is the tooltip; the label shows what its width holds of it.
    const std::string all = Form->TimingLabel->toolTip().toStdString();
    EXPECT_EQ(all.rfind("Timing: lookup ", 0) == 0, !c.reply.empty()) << all;
    EXPECT_EQ(all.find(", total ") != std::string::npos, !c.reply.empty()) << all;
    const QString label = Form->TimingLabel->text();
    EXPECT_TRUE(c.reply.empty() ? label.isEmpty() : label.startsWith(QStringLiteral("Timing")));
    EXPECT_LE(Form->TimingLabel->fontMetrics().horizontalAdvance(label),
              Form->TimingLabel->width());
  }
  // An action that cannot start leaves nothing of the last transfer on show.
  Form->DataEdit->setText(QString::fromStdString((Dir.Path() / "missing").string()));
  Form->PutButtonClick();
  EXPECT_EQ(Form->ProgressLabel->text().toStdString(), "");
}

TEST_F(TransferTest, ClosingDuringATransferAbortsItWritesSettingsOnceAndEndsTheProgram) {
  ScriptedReply reply = ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n\r\n", "partial"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  SetUrl("/slow");
  Form->UserName->setText("closer");
  OnFirstBodyData([this] { Form->close(); });
  Form->GetToFileBtnClick();
  Server.OpenGate();

  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(EndProgramCalls, 1);
  EXPECT_EQ(Log().back(), "hdr>HTTP/1.0 200 OK");
  EXPECT_EQ(Log().end()[-2], "ReasonPhrase = Connection aborted on request");
  EXPECT_NE(SettingsText().find("User=closer"), std::string::npos) << SettingsText();
  // Written at the close, not again afterwards.
  std::filesystem::remove(ConfigDir / "brindlewick");
  Form.reset();
  EXPECT_FALSE(std::filesystem::exists(ConfigDir / "brindlewick"));
}

TEST_F(TransferTest, LocalFileThatCannotBeCreatedChangesNothing) {
  Form->DataEdit->setText(QString::fromStdString((Dir.Path() / "no/such/dir/f").string()));
  SetUrl("/x");
  const std::vector<std::string> before = Log();
  Form->GetToFileBtn->click();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Cannot create file " + (Dir.Path() / "no/such/dir/f").string(), 0), 0u)
      << Errors[0];
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(Server.Connections(), 0);
  EXPECT_TRUE(Idle());
}

TEST_F(TransferTest, PutSendsTheFileAndShowsTheReply) {
  Dir.Write("local.bin", "line one\nline two\n");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\nstored\r\nas /up/local.bin\r\n"));
  SetUrl("/up/local.bin");
  Form->PutButtonClick();

  EXPECT_EQ(Server.Requests().at(0).Body, "line one\nline two\n");
  EXPECT_NE(Server.Requests().at(0).Header.find("Content-Type: binary file\r\n"),
            std::string::npos);
  EXPECT_EQ(Log(),
            Concat({{"Not using proxy"},
                    LoggedRequest(),
                    {"RequestDone Error = 0", "StatusCode = 201", "hdr>HTTP/1.0 201 Created"}}));
  EXPECT_EQ(Document(), (std::vector<std::string>{"stored", "as /up/local.bin"}));
  EXPECT_TRUE(Idle());
}

TEST_F(TransferTest, PutWithAnEmptyReplyLeavesTheDocumentPaneEmpty) {
  Dir.Write("local.bin", "data");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 204 No Content\r\nServer: scripted\r\n\r\n"));
  SetUrl("/up");
  Form->PutButtonClick();
  EXPECT_EQ(Document(), std::vector<std::string>{""});
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"StatusCode = 204", "hdr>HTTP/1.0 204 No Content",
                                      "hdr>Server: scripted"}));
}

TEST_F(TransferTest, PutOfAMissingFileClearsThePanesAndReportsTheFile) {
  SetUrl("/up");
  Form->PostButton->click();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Cannot open file " + LocalFile.string(), 0), 0u) << Errors[0];
  EXPECT_EQ(Log(), std::vector<std::string>{""});
  EXPECT_EQ(Document(), std::vector<std::string>{""});
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(TransferTest, PutRefusedByTheServerIsAFailure) {
  Dir.Write("local.bin", "data");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 405 Method Not Allowed\r\n\r\n"));
  SetUrl("/up");
  Form->PutButtonClick();
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"PUT Failed !", "StatusCode   = 405",
                                      "ReasonPhrase = Method Not Allowed",
                                      "hdr>HTTP/1.0 405 Method Not Allowed"}));
}

TEST_F(TransferTest, CredentialsAreMaskedInTheLogButSentInFull) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
  SetUrl("/private");
  Form->UserName->setText("user");
  Form->Password->setText("pass");
  Form->GetToFileBtnClick();
  EXPECT_NE(Server.Requests().at(0).Header.find("Authorization: Basic dXNlcjpwYXNz\r\n"),
            std::string::npos);
  bool masked = false;
  for (const std::string& line : Log()) {
    EXPECT_EQ(line.find("dXNlcjpwYXNz"), std::string::npos) << line;
    masked = masked || line == "cmd> Authorization: Basic ********";
  }
  EXPECT_TRUE(masked);
}

TEST_F(TransferTest, AfterAClickOnAnActionTypingDoesNotLandInTheLog) {
  Dir.Write("upload.bin", "data");
  QApplication::setActiveWindow(Form.get());
  for (QPushButton* button : {Form->GetToFileBtn, Form->PostButton}) {
    SCOPED_TRACE(button->objectName().toStdString());
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nok"));
    SetUrl("/doc");
    Form->DataEdit->setText(QString::fromStdString(
        (button == Form->PostButton ? Dir.Path() / "upload.bin" : LocalFile).string()));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(Idle());
    const QString log = Form->DisplayMemo->toPlainText();
    ASSERT_TRUE(log.contains("StatusCode = 200")) << log.toStdString();
    QTest::keyClicks(QApplication::focusWidget(), "typed");
    EXPECT_EQ(Form->DisplayMemo->toPlainText(), log);
  }
}

TEST_F(TransferTest, EnterInTheUrlOrFileFieldStartsGetToFile) {
  QApplication::setActiveWindow(Form.get());
  int requests = 0;
  for (QLineEdit* field : {Form->URLEdit, Form->DataEdit}) {
    SCOPED_TRACE(field->objectName().toStdString());
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nhello"));
    SetUrl("/by-enter");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(Server.Requests().size(), static_cast<std::size_t>(++requests));
    EXPECT_EQ(Log().at(1), "cmd> GET /by-enter HTTP/1.0");
    EXPECT_EQ(PeerReadFile(LocalFile), "hello");
  }
  // While a transfer runs (GetToFile disabled), Enter starts nothing.
  Form->SetButtonState(false);
  QTest::keyClick(Form->URLEdit, Qt::Key_Enter);
  Form->SetButtonState(true);
  EXPECT_EQ(Server.Requests().size(), static_cast<std::size_t>(requests));
  // The other fields do not start a transfer.
  Form->ProxyHostEdit->setFocus();
  QTest::keyClick(Form->ProxyHostEdit, Qt::Key_Return);
  EXPECT_EQ(Server.Requests().size(), static_cast<std::size_t>(requests));
}

// Bytes that are not UTF-8 are the 8-bit (Latin-1) texts of servers that predate it.
TEST_F(TransferTest, EightBitTextShowsAsLatin1AndUtf8AsUtf8) {
  Dir.Write("local.bin", "data");
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 200 OK\r\nX-Latin1: caf\xE9 \xA9 1\xB0\r\nX-Utf8: caf\xC3\xA9\r\n"
      "X-Mixed: \xC3\xA9 and \xE9 and \xE2\x82\r\n\r\n"
      "na\xEFve\r\n\xE2\x82\xAC 5\r\n"));
  SetUrl("/up");
  Form->PutButtonClick();
  const QString log = Form->DisplayMemo->toPlainText();
  EXPECT_TRUE(log.contains(QString::fromUtf8("hdr>X-Latin1: café © 1°"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QString::fromUtf8("hdr>X-Utf8: café"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QString::fromUtf8("hdr>X-Mixed: é and é and \u00E2\u0082")))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QChar::ReplacementCharacter));
  EXPECT_EQ(Form->DocumentMemo->toPlainText(), QString::fromUtf8("naïve\n€ 5"));
}

}  // namespace
