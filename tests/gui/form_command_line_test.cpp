// "Copy as command line": the window's request as brindlewick and curl commands, passwords as
// references to environment variables, checked by running the commands.

#include <sys/wait.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <cstdlib>
#include <filesystem>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "app/CommandLineText.h"
#include "app/OptionsDialog.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ScriptedReply;

std::string Base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(value >> 18) & 63];
    out += table[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[value & 63] : '=';
  }
  return out;
}

// The exit status of a shell running `line` (-1 when it did not end normally).
int RunShell(const std::string& line) {
  const int status = std::system(line.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TTransferOptions With(TSocksOptions socks, std::string caFile = "", std::uint32_t connect = 0,
                      std::uint32_t idle = 0, std::uint32_t total = 0) {
  TTransferOptions options;
  options.Socks = std::move(socks);
  options.CaFile = std::move(caFile);
  options.ConnectTimeout = connect;
  options.IdleTimeout = idle;
  options.MaxTime = total;
  return options;
}

TTransferOptions Resuming() {
  TTransferOptions options;
  options.Resume = true;
  return options;
}

TEST(CommandLineText, PasswordsAreReferencesAndEveryOptionHasItsCounterpart) {
  const struct {
    const char* name;
    TCommandRequest request;
    std::string brindlewick;
    std::string curl;
  } cases[] = {
      {"plain download",
       {false, "http://h/x", "out file", "", "80", "", "", {}},
       "brindlewick get http://h/x 'out file' --proxy ''",
       "curl --fail -o 'out file' --noproxy '*' http://h/x"},
      {"user and password",
       {true, "http://h/x", "f", "", "80", "al ice", "pw", {}},
       "brindlewick put http://h/x f -u 'al ice' --password-env BRINDLEWICK_PASSWORD --proxy ''",
       "curl --fail -T f -u \"al ice:${BRINDLEWICK_PASSWORD}\" --noproxy '*' http://h/x"},
      {"user without password",
       {false, "http://h/x", "f", "", "80", "bob", "", {}},
       "brindlewick get http://h/x f -u bob: --proxy ''",
       "curl --fail -o f -u bob: --noproxy '*' http://h/x"},
      {"login in the URL",
       {false, "http://u:pw@h/x", "f", "", "80", "", "", {}},
       "brindlewick get http://h/x f -u u --password-env BRINDLEWICK_PASSWORD --proxy ''",
       "curl --fail -o f -u \"u:${BRINDLEWICK_PASSWORD}\" --noproxy '*' http://h/x"},
      {"proxy with a login",
       {false, "http://h/x", "f", "pu:ppw@proxy", "3128", "", "", {}},
       "brindlewick get http://h/x f --proxy proxy --proxy-port 3128 --proxy-user pu "
       "--proxy-password-env BRINDLEWICK_PROXY_PASSWORD",
       "curl --fail -o f -x http://proxy:3128 --proxy-user \"pu:${BRINDLEWICK_PROXY_PASSWORD}\" "
       "http://h/x"},
      {"SOCKS 5, CA file, timeouts",
       {false, "https://h/x", "f", "", "80", "", "",
        With({"s", "1080", "5", "su", "spw", false}, "/ca.pem", 5, 30, 600)},
       "brindlewick get https://h/x f --proxy '' --socks socks5://s:1080 --socks-user su "
       "--socks-password-env BRINDLEWICK_SOCKS_PASSWORD --cacert /ca.pem --connect-timeout 5 "
       "--idle-timeout 30 --max-time 600",
       "curl --fail -o f -x \"socks5://su:${BRINDLEWICK_SOCKS_PASSWORD}@s:1080\" --cacert /ca.pem "
       "--connect-timeout 5 --speed-limit 1 --speed-time 30 --max-time 600 https://h/x"},
      {"SOCKS 4A before a proxy",
       {false, "http://h/x", "f", "proxy", "8080", "", "", With({"s", "9", "4A", "id", "", false})},
       "brindlewick get http://h/x f --proxy proxy --proxy-port 8080 --socks socks4a://s:9 "
       "--socks-user id",
       "curl --fail -o f -x http://proxy:8080 --preproxy socks4a://id@s:9 http://h/x"},
      {"resuming a download",
       {false, "http://h/x", "f", "", "80", "", "", Resuming()},
       "brindlewick get http://h/x f --proxy '' -c",
       "curl --fail -o f --noproxy '*' -C - http://h/x"},
      {"an upload is not resumed",
       {true, "http://h/x", "f", "", "80", "", "", Resuming()},
       "brindlewick put http://h/x f --proxy ''",
       "curl --fail -T f --noproxy '*' http://h/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCommandLines lines = ComposeCommandLines(c.request);
    EXPECT_EQ(lines.Brindlewick, c.brindlewick);
    EXPECT_EQ(lines.Curl, c.curl);
  }
}

class CommandLineTest : public FormFixture {
 protected:
  support::ScriptedHttpServer Server;
};

TEST_F(CommandLineTest, TheCopiedCommandsDoWhatTheWindowWouldDo) {
  const std::string password = "p'a$s w\"d`x";
  const std::string file = (Dir.Path() / "it's here.bin").string();
  Form->show();
  Form->URLEdit->setText(QString::fromStdString(Server.Url("/doc")));
  Form->DataEdit->setText(QString::fromStdString(file));
  Form->UserName->setText("alice");
  Form->Password->setText(QString::fromStdString(password));
  Form->RunOptionsDialog = [](TOptionsDialog& d) {
    d.ConnectTimeout->setValue(5);
    return d.TryAccept();
  };
  Form->OptionsButtonClick();

  const std::string text = Form->CopyAsCommandLine(false);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(text.rfind("# Set BRINDLEWICK_PASSWORD to the password first.\n", 0), 0u) << text;
  EXPECT_EQ(Log().back(),
            "Copied the GetToFile request to the clipboard as brindlewick and curl commands; they "
            "read the passwords from BRINDLEWICK_PASSWORD");

  std::vector<std::string> commands;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') commands.push_back(line);
    at = end + 1;
  }
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_EQ(commands[0].rfind("brindlewick ", 0), 0u);
  ASSERT_EQ(setenv(PasswordVariable, password.c_str(), 1), 0);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    if (i == 1 && !std::filesystem::exists("/usr/bin/curl")) continue;
    std::filesystem::remove(file);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    std::string line = commands[i];
    if (i == 0)
      line = std::string(BRINDLEWICK_PROGRAM) + line.substr(std::string("brindlewick").size());
    EXPECT_EQ(RunShell(line + " 2>/dev/null"), 0);
    EXPECT_EQ(PeerReadFile(file), "hello");
    const std::vector<std::string> sent = Server.Requests().back().Lines();
    EXPECT_NE(
        std::find(sent.begin(), sent.end(), "Authorization: Basic " + Base64("alice:" + password)),
        sent.end());
  }
  unsetenv(PasswordVariable);
}

}  // namespace
