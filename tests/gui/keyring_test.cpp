// The passwords' key and the user's keyring. Four runs of this program, each registered with
// CTest on its own: KeyringTest and LockedKeyringTest inside keyring-session.sh (a real
// gnome-keyring on a private session bus; the second locks it), NoKeyringTest with no session
// bus at all, and SilentKeyringTest with a bus that never answers.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "app/KeyringEntry.h"
#include "http/HttpProt.h"
#include "platform/UniqueFd.h"

namespace {

constexpr char KeyringLine[] = "Passwords are protected with a key in the user's keyring";

// Runs a command and returns what it printed.
std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// A command of libsecret's own client, secret-tool: the keyring as another program sees it, not
// as ours does.
std::string SecretTool(const std::string& arguments) {
  return Output("secret-tool " + arguments + " 2>/dev/null");
}

std::string KeyringSecret() {
  return SecretTool("lookup server brindlewick user password-key");
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string KeyFileLine(const std::filesystem::path& configDir) {
  return "Passwords are protected with the key file " + (configDir / "brindlewick.key").string();
}

// --- A real keyring ---------------------------------------------------------------------------

class KeyringTest : public FormFixture {
 protected:
  KeyringTest() {
    Keyring = [] { return std::make_unique<TKeyringEntry>(); };
  }
  void SetUp() override {
    SecretTool("clear server brindlewick user password-key");
    FormFixture::SetUp();
  }

  // Shows a new window and waits until the keyring has answered.
  void ShowNewWindow() {
    MakeForm();
    Form->show();
    Form->Settings().Keys().Settle();
  }
};

TEST_F(KeyringTest, TheKeyLivesInTheKeyringAndNoKeyFileIsMade) {
  ShowNewWindow();
  // The keyring holds no key yet, and might still refuse one: it is not named before it took it.
  EXPECT_EQ(Count(Log(), KeyringLine), 0u);
  Form->URLEdit->setText("http://alice:in-url@host.test/x");
  Form->Password->setText("ring-password");
  Form->close();
  ASSERT_TRUE(SaveFailures.empty()) << SaveFailures.front();
  EXPECT_EQ(Count(Log(), KeyringLine), 1u);

  EXPECT_FALSE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  EXPECT_NE(KeyringSecret(), "") << "the entry is in the keyring for every client to see";
  const std::string file = SettingsText();
  EXPECT_EQ(file.find("ring-password"), std::string::npos) << file;
  EXPECT_EQ(file.find("in-url"), std::string::npos) << file;
  EXPECT_NE(file.find("Psw=secretbox:"), std::string::npos) << file;

  ShowNewWindow();
  EXPECT_EQ(Form->Password->text().toStdString(), "ring-password");
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "http://alice:in-url@host.test/x");
  EXPECT_EQ(Count(Log(), KeyringLine), 1u) << "said once";
}

TEST_F(KeyringTest, AKeyFileFromARunWithoutKeyringMovesIntoTheKeyring) {
  {
    TSettings withoutKeyring(ConfigDir.string(), nullptr);
    TConnectionFields fields;
    fields.Password = "from-the-file-days";
    withoutKeyring.WriteFields(fields);
  }
  const std::string fileKey = PeerReadFile(ConfigDir / "brindlewick.key");
  ASSERT_EQ(fileKey.size(), 32u);

  ShowNewWindow();
  EXPECT_EQ(Form->Password->text().toStdString(), "from-the-file-days");
  Form->close();
  EXPECT_FALSE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  EXPECT_NE(KeyringSecret(), "");

  ShowNewWindow();
  EXPECT_EQ(Form->Password->text().toStdString(), "from-the-file-days");
}

TEST_F(KeyringTest, AStoredPasswordWhoseKeyIsGoneStaysStoredUntilReplaced) {
  ShowNewWindow();
  Form->Password->setText("first");
  Form->close();
  const std::string stored = SettingsText();
  // Someone removes the entry (or the keyring was wiped).
  SecretTool("clear server brindlewick user password-key");
  ASSERT_EQ(KeyringSecret(), "");

  ShowNewWindow();
  EXPECT_EQ(Form->Password->text().toStdString(), "");
  Form->close();
  EXPECT_EQ(SettingsText(), stored) << "an empty field does not throw the stored value away";

  ShowNewWindow();
  Form->Password->setText("second");
  Form->close();
  ShowNewWindow();
  EXPECT_EQ(Form->Password->text().toStdString(), "second");
}

TEST_F(KeyringTest, AnActionRightAfterTheStartWaitsForThePassword) {
  Form->show();
  Form->Password->setText("typed before the answer");
  Form->UserName->setText("u");
  Form->close();
  // The window asks the keyring and at once starts a transfer; the password is there.
  MakeForm();
  Form->show();
  Form->DataEdit->setText(QString::fromStdString((Dir.Path() / "out").string()));
  Form->URLEdit->setText("http://127.0.0.1:9/");  // nothing listens; only the fields matter
  Form->GetToFileBtnClick();
  EXPECT_EQ(Form->Password->text().toStdString(), "typed before the answer");
  EXPECT_EQ(Form->HttpCli1->Password(), "typed before the answer");
}

// --- A keyring that must prompt to store, with nobody to answer -----------------------------

// The login collection locked: reading finds no key, and storing one needs the user to unlock it
// in a prompt, which cannot appear without a display. The keyring refuses the key, and the key
// file is what protects the passwords: the log says so, never that the keyring does.
class LockedKeyringTest : public FormFixture {
 protected:
  LockedKeyringTest() {
    Keyring = [] { return std::make_unique<TKeyringEntry>(); };
  }
  void SetUp() override {
    const std::string locked = Output(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
        "array:objpath:/org/freedesktop/secrets/collection/login 2>&1");
    ASSERT_NE(locked.find("collection/login"), std::string::npos) << locked;
    FormFixture::SetUp();
  }
};

TEST_F(LockedKeyringTest, TheLogNamesTheKeyFileActuallyUsed) {
  Form->show();
  Form->Settings().Keys().Settle();
  EXPECT_EQ(Log(), std::vector<std::string>{"DisplayMemo"});
  Form->Password->setText("kept without the keyring");
  Form->close();
  ASSERT_TRUE(SaveFailures.empty()) << SaveFailures.front();
  EXPECT_EQ(Count(Log(), KeyringLine), 0u);
  EXPECT_EQ(Log().back().rfind(KeyFileLine(ConfigDir) + " (no keyring: ", 0), 0u) << Log().back();
  EXPECT_TRUE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  EXPECT_EQ(KeyringSecret(), "");

  MakeForm();
  Form->show();
  Form->Settings().Keys().Settle();
  EXPECT_EQ(Form->Password->text().toStdString(), "kept without the keyring");
  EXPECT_EQ(Count(Log(), KeyringLine), 0u);
}

// --- No session bus at all --------------------------------------------------------------------

class NoKeyringTest : public FormFixture {
 protected:
  NoKeyringTest() {
    Keyring = [] { return std::make_unique<TKeyringEntry>(); };
  }
};

TEST_F(NoKeyringTest, TheKeyFileIsTheStoreAndTheLogSaysWhy) {
  WriteSettings("[Data]\nURL=http://host.test/\n");
  Form->show();
  Form->Settings().Keys().Settle();
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "http://host.test/");
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind(KeyFileLine(ConfigDir) + " (no keyring: ", 0), 0u) << log[1];

  Form->Password->setText("file-password");
  Form->close();
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  struct stat info {};
  ASSERT_EQ(::lstat((ConfigDir / "brindlewick.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  MakeForm();
  Form->show();
  Form->Settings().Keys().Settle();
  EXPECT_EQ(Form->Password->text().toStdString(), "file-password");
}

// --- A session bus that never answers ----------------------------------------------------------

class SilentKeyringTest : public FormFixture {
 protected:
  static constexpr std::chrono::milliseconds TimeLimit{300};
  platform::TUniqueFd Bus;

  SilentKeyringTest() {
    Keyring = [] { return std::make_unique<TKeyringEntry>(TimeLimit); };
  }
  void SetUp() override {
    // A socket that takes connections into its backlog and never says a word.
    const std::string path = (Dir.Path() / "bus").string();
    Bus = platform::TUniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(Bus.Valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(Bus.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(Bus.Get(), 16), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    FormFixture::SetUp();
  }
};

TEST_F(SilentKeyringTest, TheWindowDoesNotWaitAndTheKeyFileTakesOverAfterTheTimeLimit) {
  {
    TSettings withoutKeyring(ConfigDir.string(), nullptr);
    TConnectionFields fields;
    fields.URL = "http://host.test/";
    fields.Password = "kept in the file";
    withoutKeyring.WriteFields(fields);
  }
  Form->show();
  // Shown and filled at once; only the store's line waits for the keyring.
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "http://host.test/");
  EXPECT_EQ(Form->Password->text().toStdString(), "kept in the file");
  EXPECT_EQ(Log(), std::vector<std::string>{"DisplayMemo"});

  Form->Settings().Keys().Settle();
  EXPECT_EQ(Log().back(), KeyFileLine(ConfigDir) + " (no keyring: no answer within 300 ms)");
  Form->Password->setText("changed");
  Form->close();
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(TSettings(ConfigDir.string(), nullptr).ReadFields().Password, "changed");
}

}  // namespace
