// The window's Options (kept in the settings, applied to the client and logged) and the trust of
// one certificate by its fingerprint after the server's certificate was refused.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <algorithm>
#include <cstdio>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "app/OptionsDialog.h"
#include "http/HttpProt.h"
#include "support/Loopback.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::FingerprintOf;

using support::ScriptedReply;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class OptionsTest : public FormFixture {
 protected:
  std::filesystem::path LocalFile = Dir.Path() / "local.bin";

  void SetUp() override {
    FormFixture::SetUp();
    Form->show();
    Form->DataEdit->setText(QString::fromStdString(LocalFile.string()));
  }

  // Opens the Options, lets `fill` set its fields and presses OK; whether it was taken.
  bool SetOptions(const std::function<void(TOptionsDialog&)>& fill) {
    bool taken = false;
    Form->RunOptionsDialog = [&](TOptionsDialog& dialog) {
      fill(dialog);
      taken = dialog.TryAccept();
      return taken;
    };
    Form->OptionsButtonClick();
    return taken;
  }

  // A new window; `save`: the old one closes as a user closes it, writing its settings.
  void Reopen(bool save = true) {
    if (save) {
      ASSERT_TRUE(Form->FormClose());
    }
    Form.reset();
    MakeForm();
    Form->show();
    Form->DataEdit->setText(QString::fromStdString(LocalFile.string()));
  }
};

TEST_F(OptionsTest, OptionsRoundTripThroughTheDialogAndTheSettings) {
  ASSERT_TRUE(SetOptions([](TOptionsDialog& d) {
    d.SocksLevel->setCurrentText("5");
    d.SocksHost->setText("socks.test");
    d.SocksPort->setText("1081");
    d.SocksUser->setText("bob");
    d.SocksPassword->setText("socks-secret");
    d.SocksRemoteLookup->setChecked(true);
    d.CaFile->setText("/etc/ca.pem");
    d.ConnectTimeout->setValue(5);
    d.IdleTimeout->setValue(30);
    d.MaxTime->setValue(600);
    d.Headers->setPlainText("X-Token: header-secret\n\n  Accept-Language: de  \n");
    d.Resume->setChecked(true);
  }));
  TTransferOptions expected;
  expected.Socks = {"socks.test", "1081", "5", "bob", "socks-secret", true};
  expected.CaFile = "/etc/ca.pem";
  expected.ConnectTimeout = 5;
  expected.IdleTimeout = 30;
  expected.MaxTime = 600;
  expected.ExtraHeaders = {"X-Token: header-secret", "Accept-Language: de"};
  expected.Resume = true;
  EXPECT_EQ(Form->Options(), expected);

  Reopen();
  EXPECT_EQ(Form->Options(), expected);
  for (const char* secret : {"socks-secret", "header-secret"})
    EXPECT_EQ(SettingsText().find(secret), std::string::npos) << secret;
  // The dialog shows what is kept; Cancel changes nothing.
  Form->RunOptionsDialog = [](TOptionsDialog& d) {
    EXPECT_EQ(d.SocksLevel->currentText().toStdString(), "5");
    EXPECT_EQ(d.SocksPassword->text().toStdString(), "socks-secret");
    EXPECT_EQ(d.MaxTime->value(), 600);
    EXPECT_TRUE(d.Resume->isEnabled() && d.Resume->isChecked());
    d.SocksLevel->setCurrentText("None");
    return false;
  };
  Form->OptionsButtonClick();
  EXPECT_EQ(Form->Options(), expected);

  // Level None: no SOCKS server at all.
  ASSERT_TRUE(SetOptions([](TOptionsDialog& d) { d.SocksLevel->setCurrentText("None"); }));
  EXPECT_EQ(Form->Options().Socks.Host, "");
}

TEST_F(OptionsTest, ValuesThatCannotBeUsedKeepTheDialogOpen) {
  const struct {
    const char* name;
    std::function<void(TOptionsDialog&)> fill;
    const char* problem;
  } cases[] = {
      {"no host", [](TOptionsDialog& d) { d.SocksLevel->setCurrentText("4"); },
       "The SOCKS server needs a host, or the level None."},
      {"port",
       [](TOptionsDialog& d) {
         d.SocksLevel->setCurrentText("5");
         d.SocksHost->setText("s");
         d.SocksPort->setText("70000");
       },
       "The SOCKS port must be a number from 1 to 65535."},
      {"header", [](TOptionsDialog& d) { d.Headers->setPlainText("X-Ok: 1\nno colon here"); },
       "Not a header line (Name: value): 'no colon here'"},
      {"header name", [](TOptionsDialog& d) { d.Headers->setPlainText("Bad Name: 1"); },
       "Not a header line (Name: value): 'Bad Name: 1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown;
    Form->RunOptionsDialog = [&](TOptionsDialog& d) {
      c.fill(d);
      const bool taken = d.TryAccept();
      shown = d.ProblemLabel->text().toStdString();
      return taken;
    };
    Form->OptionsButtonClick();
    EXPECT_EQ(shown, c.problem);
    EXPECT_EQ(Form->Options(), TTransferOptions{});
  }
}

TEST_F(OptionsTest, OptionsReachTheClientAndTheLog) {
  support::ScriptedHttpServer server;
  server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ASSERT_TRUE(SetOptions([](TOptionsDialog& d) {
    d.ConnectTimeout->setValue(5);
    d.MaxTime->setValue(60);
    d.Headers->setPlainText("X-Extra: 1");
  }));
  Form->URLEdit->setText(QString::fromStdString(server.Url("/x")));
  Form->GetToFileBtnClick();
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Timeouts: connect 5 s, total 60 s");
  EXPECT_EQ(log[1], "Not using proxy");
  // The extra line goes out with the request.
  EXPECT_TRUE(Contains(log, "cmd> X-Extra: 1"));
  EXPECT_TRUE(Contains(log, "StatusCode = 200"));
  EXPECT_EQ(Form->HttpCli1->ConnectTimeout(), 5u);
  EXPECT_EQ(Form->HttpCli1->MaxTime(), 60u);

  // Through a SOCKS server that refuses the connection: the log names it, the request fails.
  support::RefusingPort refusing;
  ASSERT_TRUE(SetOptions([&](TOptionsDialog& d) {
    d.SocksLevel->setCurrentText("5");
    d.SocksHost->setText("127.0.0.1");
    d.SocksPort->setText(QString::fromStdString(refusing.PortText()));
    d.SocksUser->setText("bob");
    d.SocksPassword->setText("pw");
  }));
  Form->GetToFileBtnClick();
  const std::vector<std::string> socksLog = Log();
  EXPECT_EQ(socksLog.at(0),
            "Using socks 5 server '127.0.0.1:" + refusing.PortText() + "' as 'bob'");
  EXPECT_TRUE(Contains(socksLog, "GET Failed !"));
  EXPECT_TRUE(Contains(
      socksLog, "Connection to the SOCKS server '127.0.0.1:" + refusing.PortText() + "' failed"));
  EXPECT_TRUE(Idle());
}

class TrustTest : public OptionsTest {
 protected:
  support::TestPki Pki{Dir.Path().string()};
  const support::TestCertificate SelfSigned =
      Pki.Issue("self", {.CommonName = "self.test", .SelfSigned = true});
  const support::TestCertificate Other =
      Pki.Issue("other", {.CommonName = "self.test", .SelfSigned = true});
  std::vector<TCertificateQuestion> Questions;
  std::vector<bool> Answers;

  void SetUp() override {
    OptionsTest::SetUp();
    Answer();
  }
  // The question is recorded and answered in turn (no, once the answers run out).
  void Answer() {
    Form->AskTrust = [this](const TCertificateQuestion& q) {
      Questions.push_back(q);
      if (Answers.empty()) return false;
      const bool yes = Answers.front();
      Answers.erase(Answers.begin());
      return yes;
    };
  }

  static support::TlsTestServer::THandler Hello() {
    return [](support::TlsConnection& c) {
      c.ReadUntil("\r\n\r\n");
      c.Write("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      c.AwaitClose();
    };
  }
  void Get(const support::TlsTestServer& server) {
    Form->URLEdit->setText(
        QString::fromStdString("https://127.0.0.1:" + server.PortText() + "/doc"));
    Form->GetToFileBtnClick();
  }
};

TEST_F(TrustTest, ARefusedCertificateIsShownAndTrustedOnlyWhenTheUserSaysSo) {
  support::TlsTestServer server({SelfSigned}, Hello());
  const std::string site = "127.0.0.1:" + server.PortText();
  const std::string sha256 = FingerprintOf(SelfSigned.ChainFile);

  // No: refused, nothing kept.
  Get(server);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Site, site);
  EXPECT_EQ(Questions[0].Sha256, sha256);
  EXPECT_EQ(Questions[0].Subject, "O = Brindlewick Tests, CN = self.test");
  EXPECT_EQ(Questions[0].Issuer, Questions[0].Subject);
  EXPECT_FALSE(Questions[0].NotAfter.empty());
  EXPECT_EQ(Questions[0].TrustedBefore, "");
  EXPECT_TRUE(Contains(Log(), "GET Failed !"));
  EXPECT_TRUE(Contains(Log(), "The certificate of '" + site + "' was not trusted"));
  EXPECT_TRUE(Form->Trusted().Entries().empty());

  // Yes: trusted at that site, and the request is made again with it.
  Answers = {true};
  Get(server);
  ASSERT_EQ(Questions.size(), 2u);
  EXPECT_EQ(Form->Trusted().Find("127.0.0.1", server.PortText()), sha256);
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(
      log, "Trusting the certificate with SHA-256 fingerprint " + sha256 + " at '" + site + "'"));
  EXPECT_TRUE(Contains(log, "TLS: the certificate is trusted by its SHA-256 fingerprint " + sha256 +
                                " for '" + site + "', as the settings keep it"));
  EXPECT_TRUE(Contains(log, "StatusCode = 200"));
  EXPECT_EQ(PeerReadFile(LocalFile), "hello");

  // Kept with the settings: the next run asks nothing.
  Reopen();
  Answer();
  Get(server);
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(Contains(Log(), "StatusCode = 200"));
}

TEST_F(TrustTest, AnotherCertificateAtATrustedSiteIsRefusedAgain) {
  support::TlsTestServer server({Other}, Hello());
  const std::string trusted = FingerprintOf(SelfSigned.ChainFile);
  WriteSettings("[TrustedCertificates]\nSite1=127.0.0.1:" + server.PortText() + " " + trusted +
                "\n");
  Reopen(false);
  Answer();
  Get(server);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].TrustedBefore, trusted);
  EXPECT_EQ(Questions[0].Sha256, FingerprintOf(Other.ChainFile));
  EXPECT_TRUE(Contains(Log(), "GET Failed !"));
  EXPECT_TRUE(AnyStartsWith(Log(), "ReasonPhrase = TLS: certificate verify failed"));
  // The earlier choice stands.
  EXPECT_EQ(Form->Trusted().Find("127.0.0.1", server.PortText()), trusted);
}

TEST_F(TrustTest, ATrustedCertificateIsTrustedAtItsOwnSiteOnly) {
  // The same certificate at another port, reached by a relocation from the trusted site.
  support::TlsTestServer elsewhere({SelfSigned}, Hello());
  const std::string target = "https://127.0.0.1:" + elsewhere.PortText() + "/doc";
  support::TlsTestServer trusted({SelfSigned}, [&target](support::TlsConnection& c) {
    c.ReadUntil("\r\n\r\n");
    c.Write("HTTP/1.0 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
    c.AwaitClose();
  });
  WriteSettings("[TrustedCertificates]\nSite1=127.0.0.1:" + trusted.PortText() + " " +
                FingerprintOf(SelfSigned.ChainFile) + "\n");
  Reopen(false);
  Answer();
  Get(trusted);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Site, "127.0.0.1:" + elsewhere.PortText());
  EXPECT_TRUE(Contains(Log(), "GET Failed !"));
  EXPECT_FALSE(Contains(Log(), "StatusCode = 200"));
}

TEST_F(TrustTest, OtherFailuresAskNothing) {
  // A certificate that verifies needs no question; a plain connection failure gives none.
  const support::TestCertificate valid = Pki.Issue("valid");
  ASSERT_TRUE(SetOptions(
      [&](TOptionsDialog& d) { d.CaFile->setText(QString::fromStdString(Pki.CaFile())); }));
  support::TlsTestServer server({valid}, Hello());
  Get(server);
  EXPECT_TRUE(Contains(Log(), "StatusCode = 200"));
  support::RefusingPort refusing;
  Form->URLEdit->setText(QString::fromStdString("https://127.0.0.1:" + refusing.PortText() + "/"));
  Form->GetToFileBtnClick();
  EXPECT_TRUE(Contains(Log(), "GET Failed !"));
  EXPECT_TRUE(Questions.empty());
}

}  // namespace
