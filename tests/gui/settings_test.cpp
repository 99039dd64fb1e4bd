// The settings file and the protected password, without the window.

#include <filesystem>
#include <string>
#include <vector>

#include "QtTestMain.h"
#include "app/PasswordVault.h"
#include "app/Settings.h"
#include "support/PeerTempDir.h"

namespace {

std::filesystem::perms Permissions(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

class SettingsTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-settings"};
  std::filesystem::path ConfigDir = Dir.Path() / "config";
  TSettings Settings{ConfigDir.string()};

  std::string File() const { return PeerReadFile(ConfigDir / "brindlewick"); }
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  EXPECT_EQ(Settings.ReadWindowValue("Width", 472), 472);
  const TConnectionFields fields = Settings.ReadFields();
  EXPECT_EQ(fields.URL, "");
  EXPECT_EQ(fields.ProxyHost, "");
  EXPECT_EQ(fields.ProxyPort, "80");
  EXPECT_EQ(fields.Data, "");
  EXPECT_EQ(fields.User, "");
  EXPECT_EQ(fields.Password, "");
  EXPECT_FALSE(std::filesystem::exists(ConfigDir));
}

TEST_F(SettingsTest, RoundTripKeepsEveryFieldAndWritesInTheDocumentedOrder) {
  TConnectionFields written;
  written.URL = "http://example.test/a b?c=d";
  written.ProxyHost = "proxy.test";
  written.ProxyPort = "3128";
  written.Data = "/tmp/some file.bin";
  written.User = "alice";
  written.Password = "s3cret=;[x]";
  Settings.WriteBounds(10, 20, 500, 400);
  Settings.WriteFields(written);

  const TSettings reread(ConfigDir.string());
  const TConnectionFields read = reread.ReadFields();
  EXPECT_EQ(read.URL, written.URL);
  EXPECT_EQ(read.ProxyHost, written.ProxyHost);
  EXPECT_EQ(read.ProxyPort, written.ProxyPort);
  EXPECT_EQ(read.Data, written.Data);
  EXPECT_EQ(read.User, written.User);
  EXPECT_EQ(read.Password, written.Password);
  EXPECT_EQ(reread.ReadWindowValue("Left", -1), 10);
  EXPECT_EQ(reread.ReadWindowValue("Top", -1), 20);
  EXPECT_EQ(reread.ReadWindowValue("Width", -1), 500);
  EXPECT_EQ(reread.ReadWindowValue("Height", -1), 400);

  const std::string file = File();
  const char* const order[] = {
      "[WindowMain]", "Top=20",     "Left=10",        "Width=500", "Height=400", "[Data]",
      "URL=",         "ProxyHost=", "ProxyPort=3128", "Data=",     "User=alice", "Psw="};
  std::size_t at = 0;
  for (const char* piece : order) {
    const std::size_t found = file.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " missing or out of order in\n" << file;
    at = found;
  }
}

TEST_F(SettingsTest, FilesAreCreatedForTheUserOnly) {
  TConnectionFields fields;
  fields.Password = "pw";
  Settings.WriteFields(fields);
  using std::filesystem::perms;
  EXPECT_EQ(Permissions(ConfigDir / "brindlewick"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(Permissions(ConfigDir / "brindlewick.key"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(Permissions(ConfigDir), perms::owner_all);
}

TEST_F(SettingsTest, PasswordIsNeverInClearInTheFile) {
  TConnectionFields fields;
  fields.Password = "correct horse battery staple";
  Settings.WriteFields(fields);
  const std::string file = File();
  EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
  EXPECT_NE(file.find("Psw=secretbox:"), std::string::npos) << file;
  EXPECT_EQ(PeerReadFile(ConfigDir / "brindlewick.key").find("correct horse"), std::string::npos);
  // Each write encrypts afresh: equal passwords do not give equal values.
  const std::string first = file;
  Settings.WriteFields(fields);
  EXPECT_NE(File(), first);
}

TEST_F(SettingsTest, ClearPasswordIsReadAndReplacedByItsProtectedForm) {
  Dir.Write("config/brindlewick", "[Data]\nURL=http://h/\nPsw=plain-old\n");
  TConnectionFields fields = Settings.ReadFields();
  EXPECT_EQ(fields.Password, "plain-old");
  Settings.WriteFields(fields);
  EXPECT_EQ(File().find("plain-old"), std::string::npos) << File();
  EXPECT_EQ(TSettings(ConfigDir.string()).ReadFields().Password, "plain-old");
}

TEST_F(SettingsTest, EmptyPasswordNeedsNoKey) {
  TConnectionFields fields;
  Settings.WriteFields(fields);
  EXPECT_NE(File().find("Psw=\n"), std::string::npos) << File();
  EXPECT_FALSE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  EXPECT_EQ(Settings.ReadFields().Password, "");
}

TEST_F(SettingsTest, UnwritableFileFailsWithTheProfileWritersText) {
  // A file where the settings folder should be: nothing can be written below it.
  Dir.Write("config", "not a folder");
  try {
    Settings.WriteBounds(1, 2, 3, 4);
    FAIL() << "no failure";
  } catch (const platform::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + (ConfigDir / "brindlewick").string());
  }
  TConnectionFields fields;
  fields.Password = "pw";
  EXPECT_THROW(Settings.WriteFields(fields), platform::EIniFileException);
}

TEST(SettingsDirectory, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
  const std::string home = std::getenv("HOME");

  setenv("XDG_CONFIG_HOME", "/some/where", 1);
  EXPECT_EQ(TSettings::DefaultDirectory(), "/some/where");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(TSettings::DefaultDirectory(), home + "/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TSettings::DefaultDirectory(), home + "/.config");

  if (savedXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(TSettings(home + "/.config").FileName(), home + "/.config/brindlewick");
}

// --- The vault on its own ---------------------------------------------------------------------

class VaultTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-vault"};
  TPasswordVault Vault{(Dir.Path() / "key").string()};
};

TEST_F(VaultTest, ProtectedValueRoundTrips) {
  for (const std::string& password :
       std::vector<std::string>{"x", "pässwörd", std::string(300, 'p'), std::string("a\0b", 3)}) {
    const std::string stored = Vault.Protect(password);
    EXPECT_TRUE(TPasswordVault::IsProtected(stored));
    EXPECT_EQ(Vault.Reveal(stored), password);
  }
}

TEST_F(VaultTest, ValueThatCannotBeDecryptedReadsAsEmpty) {
  const std::string stored = Vault.Protect("secret");
  const std::string body = stored.substr(TPasswordVault::Prefix.size());
  std::string flipped = stored;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"damaged ciphertext", flipped},
      {"cut short", stored.substr(0, stored.size() - 8)},
      {"not base64", std::string(TPasswordVault::Prefix) + "%%%not base64%%%"},
      {"too short for a nonce", std::string(TPasswordVault::Prefix) + "AAAA"},
      {"prefix only", std::string(TPasswordVault::Prefix)},
  };
  for (const auto& c : cases) EXPECT_EQ(Vault.Reveal(c.value), "") << c.name;
}

TEST_F(VaultTest, AnotherUsersKeyCannotReadIt) {
  const std::string stored = Vault.Protect("secret");
  const TPasswordVault other((Dir.Path() / "other-key").string());
  other.Protect("makes its own key");
  EXPECT_EQ(other.Reveal(stored), "");
  // A missing or damaged key file reads as empty too.
  EXPECT_EQ(TPasswordVault((Dir.Path() / "missing").string()).Reveal(stored), "");
  Dir.Write("short-key", "too short");
  EXPECT_EQ(TPasswordVault((Dir.Path() / "short-key").string()).Reveal(stored), "");
}

TEST_F(VaultTest, DamagedKeyFileIsReplacedWhenProtecting) {
  Dir.Write("key", "garbage");
  const std::string stored = Vault.Protect("secret");
  EXPECT_EQ(Vault.Reveal(stored), "secret");
}

TEST_F(VaultTest, ClearValuesPassThrough) {
  EXPECT_EQ(Vault.Reveal("plain"), "plain");
  EXPECT_EQ(Vault.Reveal(""), "");
  EXPECT_EQ(Vault.Protect(""), "");
}

}  // namespace
