// The settings file and the protected passwords, without the window and without a keyring (the
// key file is the store; keyring_test.cpp runs a real keyring).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QtTestMain.h"
#include "ScriptedKeyring.h"
#include "app/PasswordVault.h"
#include "app/Settings.h"
#include "app/UrlPassword.h"
#include "support/PeerTempDir.h"

namespace {

std::filesystem::perms Permissions(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

class SettingsTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-settings"};
  std::filesystem::path ConfigDir = Dir.Path() / "config";
  TSettings Settings{ConfigDir.string(), nullptr};

  std::string File() const { return PeerReadFile(ConfigDir / "brindlewick"); }
  TSettings Reread() const { return TSettings(ConfigDir.string(), nullptr); }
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

  const TSettings reread = Reread();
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
  EXPECT_EQ(Reread().ReadFields().Password, "plain-old");
}

TEST_F(SettingsTest, EmptyPasswordNeedsNoKey) {
  TConnectionFields fields;
  Settings.WriteFields(fields);
  EXPECT_NE(File().find("Psw=\n"), std::string::npos) << File();
  EXPECT_FALSE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  EXPECT_EQ(Settings.ReadFields().Password, "");
}

TEST_F(SettingsTest, UnwritableFileFailsWithTheProfileWritersTextAndTheReason) {
  // A file where the settings folder should be: nothing can be written below it.
  Dir.Write("config", "not a folder");
  const std::string expected =
      "Unable to write to " + (ConfigDir / "brindlewick").string() + ": Not a directory";
  try {
    Settings.WriteBounds(1, 2, 3, 4);
    FAIL() << "no failure";
  } catch (const platform::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  TConnectionFields fields;
  fields.Password = "pw";
  try {
    Settings.WriteFields(fields);
    FAIL() << "no failure";
  } catch (const platform::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

TEST_F(SettingsTest, KeyFileThatCannotBeWrittenSaysWhy) {
  // A folder where the key file should be: the password cannot be protected, so it is not kept.
  std::filesystem::create_directories(ConfigDir / "brindlewick.key");
  TConnectionFields fields;
  fields.Password = "pw";
  try {
    Settings.WriteFields(fields);
    FAIL() << "no failure";
  } catch (const platform::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " +
                                         (ConfigDir / "brindlewick.key").string() +
                                         ": it is not a regular file");
  }
  EXPECT_EQ(File().find("pw"), std::string::npos) << File();
}

// What a settings reader refuses leaves the defaults and says why.
TEST_F(SettingsTest, WhatIsNotASmallTextFileIsNotRead) {
  const std::string file = (ConfigDir / "brindlewick").string();
  const struct {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"link to /dev/zero",
       [&] { std::filesystem::create_symlink("/dev/zero", ConfigDir / "brindlewick"); },
       "it is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
      {"directory", [&] { std::filesystem::create_directory(file); }, "it is not a regular file"},
      {"2 MiB file",
       [&] {
         Dir.Write("config/brindlewick", "[WindowMain]\nWidth=600\n[Data]\nURL=http://x/\n" +
                                             std::string(2 * 1024 * 1024, ';'));
       },
       "it is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ConfigDir);
    std::filesystem::create_directories(ConfigDir);
    c.make();
    TSettings settings = Reread();
    EXPECT_EQ(settings.Load(),
              "Settings not read from " + file + ": " + c.why + "; the defaults apply");
    EXPECT_EQ(settings.ReadWindowValue("Width", 472), 472);
    EXPECT_EQ(settings.ReadFields().URL, "");
    EXPECT_EQ(settings.ReadFields().ProxyPort, "80");
  }
  std::filesystem::remove_all(ConfigDir);
  EXPECT_EQ(Reread().Load(), "") << "a missing file is no error";
}

// Writes never go through a link and never keep a mode that lets others read.
TEST_F(SettingsTest, WritesReplaceLinksAndLooseModesWithPrivateFiles) {
  const std::filesystem::path settings = ConfigDir / "brindlewick";
  const std::filesystem::path key = ConfigDir / "brindlewick.key";
  const std::filesystem::path target = Dir.Path() / "elsewhere";
  const std::string oldKey(32, 'k');
  const struct {
    const char* name;
    std::function<void()> make;
    std::filesystem::path checked;
    bool newKey;  // the key that others could read is not used again
  } cases[] = {
      {"settings file open to all",
       [&] {
         Dir.Write("config/brindlewick", "[Data]\nUser=old\n");
         std::filesystem::permissions(settings, std::filesystem::perms(0644));
       },
       settings, false},
      {"settings file a link",
       [&] {
         Dir.Write("elsewhere", "[Data]\nUser=old\n");
         std::filesystem::create_symlink(target, settings);
       },
       settings, false},
      {"key file open to all",
       [&] {
         Dir.Write("config/brindlewick.key", oldKey);
         std::filesystem::permissions(key, std::filesystem::perms(0644));
       },
       key, true},
      {"key file a link",
       [&] {
         Dir.Write("elsewhere", oldKey);
         std::filesystem::create_symlink(target, key);
       },
       key, true},
      {"key file damaged", [&] { Dir.Write("config/brindlewick.key", "short"); }, key, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ConfigDir);
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(ConfigDir);
    c.make();
    const std::string targetBefore = PeerReadFile(target);

    TSettings settings = Reread();
    TConnectionFields fields = settings.ReadFields();
    fields.Password = "pw of " + std::string(c.name);
    settings.WriteBounds(1, 2, 300, 200);
    settings.WriteFields(fields);

    struct stat info {};
    ASSERT_EQ(::lstat(c.checked.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "a link is replaced, not written through";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(PeerReadFile(target), targetBefore) << "the link's target is left alone";
    if (c.newKey) {
      EXPECT_NE(PeerReadFile(key), oldKey);
    }
    EXPECT_EQ(Reread().ReadFields().Password, fields.Password);
  }
}

// The protected value is read whole: every password that can be typed (a line edit takes up to
// 32767 characters) comes back.
TEST_F(SettingsTest, PasswordsOfEveryLengthComeBack) {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::vector<std::string> passwords = {
      "x",
      std::string(1487, 'p'),
      std::string(1488, 'p'),
      std::string(2047, 'p'),
      repeat("\xE2\x82\xAC", 32767),  // the longest typed password: 32767 euro signs
  };
  for (const std::string& password : passwords) {
    TConnectionFields fields;
    fields.User = "u";
    fields.Password = password;
    fields.URL = "http://user:" + password + "@host/";
    Settings.WriteFields(fields);
    const TConnectionFields read = Reread().ReadFields();
    EXPECT_EQ(read.Password, password) << password.size() << " bytes";
    EXPECT_EQ(read.URL, fields.URL) << password.size() << " bytes";
    // The file stays a plain profile file for the ordinary values.
    EXPECT_EQ(
        platform::TIniFile((ConfigDir / "brindlewick").string()).ReadString("Data", "User", ""),
        "u");
  }
}

TEST(UrlPassword, ThePasswordComesOutOfTheUrlAndGoesBackIn) {
  const struct {
    const char* url;
    const char* stored;
    const char* password;
  } cases[] = {
      {"http://alice:s3cret@host/x", "http://alice@host/x", "s3cret"},
      {"http://u:p@h:8080/a?b=c", "http://u@h:8080/a?b=c", "p"},
      {"http://:only@host/", "http://@host/", "only"},
      {"http://u:with:colons@h/", "http://u@h/", "with:colons"},
      {"http://u:p@x@h/", "http://u@h/", "p@x"},
      {"u:p@host/path", "u@host/path", "p"},
      {"http://u:p@h", "http://u@h", "p"},
      {"http://h/u:p@x", "http://h/u:p@x", ""},  // in the path, not a password
      {"http://user@host/", "http://user@host/", ""},
      {"http://u:@host/", "http://u:@host/", ""},
      {"http://host/", "http://host/", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const TUrlPassword split = SplitUrlPassword(c.url);
    EXPECT_EQ(split.Url, c.stored) << c.url;
    EXPECT_EQ(split.Password, c.password) << c.url;
    EXPECT_EQ(JoinUrlPassword(split.Url, split.Password), c.url);
  }
  // A URL that has its own password, or no user to put one after, keeps what it has.
  EXPECT_EQ(JoinUrlPassword("http://u:mine@h/", "other"), "http://u:mine@h/");
  EXPECT_EQ(JoinUrlPassword("http://h/", "pw"), "http://h/");
}

TEST_F(SettingsTest, UrlPasswordIsStoredApartAndProtected) {
  TConnectionFields fields;
  fields.URL = "http://alice:correct-horse@host.test/dir/file";
  Settings.WriteFields(fields);
  const std::string file = File();
  EXPECT_EQ(file.find("correct-horse"), std::string::npos) << file;
  EXPECT_NE(file.find("URL=http://alice@host.test/dir/file\n"), std::string::npos) << file;
  EXPECT_NE(file.find("URLPsw=secretbox:"), std::string::npos) << file;
  EXPECT_EQ(Reread().ReadFields().URL, fields.URL);

  // Without a password in the URL nothing is kept for it.
  fields.URL = "http://alice@host.test/";
  Settings.WriteFields(fields);
  EXPECT_NE(File().find("URLPsw=\n"), std::string::npos) << File();
  EXPECT_EQ(Reread().ReadFields().URL, fields.URL);
}

// A stored password that no key at hand opens (the keyring was away, the key is lost) is not
// thrown away by a close that leaves its field empty; typing a new one replaces it.
TEST_F(SettingsTest, PasswordThatCannotBeOpenedIsKeptUntilReplaced) {
  TConnectionFields fields;
  fields.Password = "first";
  fields.URL = "http://u:inurl@h/";
  Settings.WriteFields(fields);
  const std::string before = File();
  Dir.Write("config/brindlewick.key", std::string(32, 'o'));  // another key

  TSettings settings = Reread();
  TConnectionFields read = settings.ReadFields();
  EXPECT_EQ(read.Password, "");
  EXPECT_EQ(read.URL, "http://u@h/");
  settings.WriteFields(read);
  EXPECT_EQ(File(), before);

  read.URL = "http://u@other/";  // the kept URL password belonged to the old URL
  read.Password = "second";
  settings.WriteFields(read);
  const TConnectionFields now = Reread().ReadFields();
  EXPECT_EQ(now.Password, "second");
  EXPECT_EQ(now.URL, "http://u@other/");
}

// A login typed into the proxy field ("bob:pw@proxy:3128") is stored like the URL's: the proxy
// with its user, the password apart and protected.
TEST_F(SettingsTest, ProxyPasswordIsStoredApartAndProtected) {
  TConnectionFields fields;
  fields.ProxyHost = "bob:proxy-secret@proxy.test:3128";
  Settings.WriteFields(fields);
  const std::string file = File();
  EXPECT_EQ(file.find("proxy-secret"), std::string::npos) << file;
  EXPECT_NE(file.find("ProxyHost=bob@proxy.test:3128\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ProxyPsw=secretbox:"), std::string::npos) << file;
  EXPECT_EQ(Reread().ReadFields().ProxyHost, fields.ProxyHost);

  // A proxy typed without a password keeps none; one written in clear by hand is read as it is
  // and protected at the next write.
  fields.ProxyHost = "proxy.test:3128";
  Settings.WriteFields(fields);
  EXPECT_NE(File().find("ProxyPsw=\n"), std::string::npos) << File();
  EXPECT_EQ(Reread().ReadFields().ProxyHost, "proxy.test:3128");

  Dir.Write("config/brindlewick", "[Data]\nProxyHost=carol:by-hand@proxy.test\n");
  TSettings old = Reread();
  TConnectionFields read = old.ReadFields();
  EXPECT_EQ(read.ProxyHost, "carol:by-hand@proxy.test");
  old.WriteFields(read);
  EXPECT_EQ(File().find("by-hand"), std::string::npos) << File();
  EXPECT_EQ(Reread().ReadFields().ProxyHost, "carol:by-hand@proxy.test");
}

TEST_F(SettingsTest, ProxyPasswordThatCannotBeOpenedStaysWithItsProxy) {
  TConnectionFields fields;
  fields.ProxyHost = "bob:first@proxy.test";
  Settings.WriteFields(fields);
  const std::string before = File();
  Dir.Write("config/brindlewick.key", std::string(32, 'o'));  // another key

  TSettings settings = Reread();
  TConnectionFields read = settings.ReadFields();
  EXPECT_EQ(read.ProxyHost, "bob@proxy.test");
  settings.WriteFields(read);
  EXPECT_EQ(File(), before);

  read.ProxyHost = "bob@other.test";
  settings.WriteFields(read);
  EXPECT_NE(File().find("ProxyPsw=\n"), std::string::npos) << File();
}

TEST(UrlLogin, TheLoginComesOutOfTheProxy) {
  const struct {
    const char* proxy;
    const char* url;
    const char* user;
    const char* password;
  } cases[] = {
      {"bob:pw@proxy.test", "proxy.test", "bob", "pw"},
      {"bob:pw@proxy.test:3128", "proxy.test:3128", "bob", "pw"},
      {"http://bob:pw@proxy.test:3128", "http://proxy.test:3128", "bob", "pw"},
      {"bob@[::1]:3128", "[::1]:3128", "bob", ""},
      {"bob:@proxy.test", "proxy.test", "bob", ""},
      {"bob:p@w:x@proxy.test:1", "proxy.test:1", "bob", "p@w:x"},
      {"proxy.test:3128", "proxy.test:3128", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const TUrlLogin login = SplitUrlLogin(c.proxy);
    EXPECT_EQ(login.Url, c.url) << c.proxy;
    EXPECT_EQ(login.User, c.user) << c.proxy;
    EXPECT_EQ(login.Password, c.password) << c.proxy;
  }
}

// Which store protects the passwords is said once it is certain: a keyring that has no key yet
// may still refuse one (it must prompt to unlock, and nobody can answer), and then the key file
// is what is used.
TEST_F(SettingsTest, TheStoreIsNamedOnceItIsCertain) {
  using TAnswer = TKeyringEntry::TAnswer;
  const std::string keyring = "Passwords are protected with a key in the user's keyring";
  const std::string keyFile =
      "Passwords are protected with the key file " + (ConfigDir / "brindlewick.key").string();
  const std::string refusal = "Cannot create an item in a locked collection";
  const TAnswer done = ScriptedKeyring::Answer(TAnswer::Done);
  const struct {
    const char* name;
    TAnswer read;
    TAnswer write;
    const char* password;
    std::vector<std::string> atStart;
    std::vector<std::string> afterWrite;
    bool keyFileMade;
  } cases[] = {
      {"a key in the keyring",
       ScriptedKeyring::Answer(TAnswer::Done, std::string(32, 'k')),
       done,
       "pw",
       {keyring},
       {keyring},
       false},
      {"an empty keyring that takes the key",
       ScriptedKeyring::Answer(TAnswer::Missing),
       done,
       "pw",
       {},
       {keyring},
       false},
      {"an empty keyring that refuses the key",
       ScriptedKeyring::Answer(TAnswer::Missing),
       ScriptedKeyring::Answer(TAnswer::Failed, {}, refusal),
       "pw",
       {},
       {keyFile + " (no keyring: " + refusal + ")"},
       true},
      {"an empty keyring, no password to keep",
       ScriptedKeyring::Answer(TAnswer::Missing),
       done,
       "",
       {},
       {},
       false},
      {"no keyring answers",
       ScriptedKeyring::Answer(TAnswer::Failed, {}, "no bus"),
       done,
       "pw",
       {keyFile + " (no keyring: no bus)"},
       {keyFile + " (no keyring: no bus)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ConfigDir);
    auto entry = std::make_unique<ScriptedKeyring>(c.read, c.write);
    TSettings settings(ConfigDir.string(), std::move(entry));
    std::vector<std::string> lines;
    settings.Keys().OnDescription = [&lines](const std::string& line) { lines.push_back(line); };
    settings.Keys().Begin();
    settings.Keys().Settle();
    EXPECT_EQ(lines, c.atStart);
    EXPECT_EQ(settings.Keys().Description(), c.atStart.empty() ? "" : c.atStart.back());

    TConnectionFields fields;
    fields.Password = c.password;
    settings.WriteFields(fields);
    EXPECT_EQ(lines, c.afterWrite);
    EXPECT_EQ(std::filesystem::exists(ConfigDir / "brindlewick.key"), c.keyFileMade);
    // Whatever the store, the password comes back.
    EXPECT_EQ(settings.ReadFields().Password, c.password);
  }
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
  EXPECT_EQ(TSettings(home + "/.config", nullptr).FileName(), home + "/.config/brindlewick");
}

// --- The vault on its own ---------------------------------------------------------------------

TEST(Vault, ProtectedValueRoundTrips) {
  const TSecretKey key = TSecretKey::Random();
  for (const std::string& password :
       std::vector<std::string>{"x", "pässwörd", std::string(300, 'p'), std::string("a\0b", 3)}) {
    const std::string stored = TPasswordVault::Protect(password, key);
    EXPECT_TRUE(TPasswordVault::IsProtected(stored));
    EXPECT_EQ(TPasswordVault::Reveal(stored, key), password);
  }
}

TEST(Vault, ValueThatCannotBeDecryptedRevealsNothing) {
  const TSecretKey key = TSecretKey::Random();
  const std::string stored = TPasswordVault::Protect("secret", key);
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
  for (const auto& c : cases)
    EXPECT_EQ(TPasswordVault::Reveal(c.value, key), std::nullopt) << c.name;
  // Another user's key (or a lost one) cannot open it.
  EXPECT_EQ(TPasswordVault::Reveal(stored, TSecretKey::Random()), std::nullopt);
}

TEST(Vault, ClearValuesPassThroughAndKeysHaveOneSize) {
  const TSecretKey key = TSecretKey::Random();
  EXPECT_EQ(TPasswordVault::Reveal("plain", key), "plain");
  EXPECT_EQ(TPasswordVault::Reveal("", key), "");
  EXPECT_EQ(TPasswordVault::Protect("", key), "");
  EXPECT_FALSE(TSecretKey::FromBytes(std::string(31, 'k')));
  EXPECT_FALSE(TSecretKey::FromBytes(std::string(33, 'k')));
  ASSERT_TRUE(TSecretKey::FromBytes(std::string(32, 'k')));
  EXPECT_EQ(TSecretKey::FromBytes(std::string(32, 'k'))->Bytes(), std::string(32, 'k'));
  EXPECT_FALSE(TSecretKey::Random() == TSecretKey::Random());
}

}  // namespace
