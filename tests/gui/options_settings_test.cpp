// The Options dialog's values, the recent URLs and the trusted certificates in the settings file
// (the key file is the store).

#include <filesystem>
#include <string>
#include <vector>

#include "QtTestMain.h"
#include "app/Settings.h"
#include "app/TrustedCertificates.h"
#include "support/PeerTempDir.h"

namespace {

const std::string FingerprintA =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
    "67:89";
const std::string FingerprintB =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:"
    "EE:FF";

class OptionsSettingsTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-options"};
  std::filesystem::path ConfigDir = Dir.Path() / "config";
  TSettings Settings{ConfigDir.string(), nullptr};

  std::string File() const { return PeerReadFile(ConfigDir / "brindlewick"); }
  TSettings Reread() const { return TSettings(ConfigDir.string(), nullptr); }
  void Write(const std::string& text) { Dir.Write("config/brindlewick", text); }
};

TEST_F(OptionsSettingsTest, OptionsRoundTripWithSecretsProtected) {
  TTransferOptions written;
  written.Socks.Host = "socks.test";
  written.Socks.Port = "1081";
  written.Socks.Level = "4A";
  written.Socks.User = "bob";
  written.Socks.Password = "socks-secret";
  written.Socks.RemoteLookup = true;
  written.CaFile = "/etc/my ca.pem";
  written.ConnectTimeout = 5;
  written.IdleTimeout = 30;
  written.MaxTime = 999999;
  written.ExtraHeaders = {"X-Token: header-secret", "Accept-Language: de"};
  written.Resume = true;
  Settings.WriteOptions(written);

  EXPECT_EQ(Reread().ReadOptions(), written);
  const std::string file = File();
  EXPECT_NE(file.find("[Options]"), std::string::npos) << file;
  EXPECT_NE(file.find("\nResume=1\n"), std::string::npos) << file;
  for (const char* secret : {"socks-secret", "header-secret", "Accept-Language"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in clear:\n" << file;

  // Everything cleared comes back cleared, the protected values too.
  Settings.WriteOptions(TTransferOptions{});
  EXPECT_EQ(Reread().ReadOptions(), TTransferOptions{});
}

TEST_F(OptionsSettingsTest, ValuesThatAreNotValidGiveTheDefaults) {
  Write(
      "[Options]\nSocksHost=s\nSocksPort=70000\nSocksLevel=6\nConnectTimeout=-3\n"
      "IdleTimeout=abc\nMaxTime=1000000\nSocksRemoteLookup=junk\n");
  const TTransferOptions options = Reread().ReadOptions();
  EXPECT_EQ(options.Socks.Host, "s");
  EXPECT_EQ(options.Socks.Port, "1080");
  EXPECT_EQ(options.Socks.Level, "5");
  EXPECT_EQ(options.ConnectTimeout, 0u);
  EXPECT_EQ(options.IdleTimeout, 0u);
  EXPECT_EQ(options.MaxTime, 0u);
  EXPECT_FALSE(options.Socks.RemoteLookup);
  // A file written before resuming was an option: off.
  EXPECT_FALSE(options.Resume);
  // "4a" is the level 4A.
  Write("[Options]\nSocksLevel=4a\n");
  EXPECT_EQ(Reread().ReadOptions().Socks.Level, "4A");
}

TEST_F(OptionsSettingsTest, RecentUrlsKeepTheLatestTwentyWithoutPasswords) {
  std::vector<std::string> urls;
  for (int i = 0; i < 25; ++i) urls.push_back("http://h/" + std::to_string(i));
  urls[0] = "http://alice:url-secret@h/0";
  Settings.WriteRecentUrls(urls);
  std::vector<std::string> read = Reread().ReadRecentUrls();
  ASSERT_EQ(read.size(), TSettings::RecentUrlCount);
  EXPECT_EQ(read.front(), "http://alice@h/0");
  EXPECT_EQ(read.back(), "http://h/19");
  EXPECT_EQ(File().find("url-secret"), std::string::npos);

  // A shorter list leaves nothing of the longer one behind.
  Settings.WriteRecentUrls({"http://h/new"});
  EXPECT_EQ(Reread().ReadRecentUrls(), std::vector<std::string>{"http://h/new"});
}

TEST(TrustedCertificatesNames, SitesAndFingerprintsTakeOneForm) {
  const struct {
    const char* host;
    const char* port;
    const char* site;
  } sites[] = {
      {"Example.TEST", "8443", "example.test:8443"},
      {"::1", "443", "[::1]:443"},
      {"[::1]", "443", "[::1]:443"},
      {"", "443", ""},
      {"h", "0", ""},
      {"h", "65536", ""},
      {"h", "x1", ""},
      {"a b", "1", ""},
      {"a/b", "1", ""},
  };
  for (const auto& c : sites)
    EXPECT_EQ(TTrustedCertificates::SiteName(c.host, c.port), c.site) << c.host << " " << c.port;

  std::string bare;
  for (char c : FingerprintA)
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::string text;
    std::string normal;
  } prints[] = {
      {FingerprintA, FingerprintA},
      {bare, FingerprintA},
      {bare.substr(2), ""},                  // 31 bytes
      {bare + "00", ""},                     // 33 bytes
      {"G" + bare.substr(1), ""},            // not hex
      {":" + bare.substr(0, 62) + ":", ""},  // colons that separate no pair
  };
  for (const auto& c : prints)
    EXPECT_EQ(TTrustedCertificates::NormalFingerprint(c.text), c.normal) << c.text;
}

TEST(TrustedCertificatesStore, OneCertificatePerSiteAndNothingElse) {
  TTrustedCertificates trusted;
  EXPECT_TRUE(trusted.Trust("host", "8443", FingerprintA));
  EXPECT_EQ(trusted.Find("HOST", "8443"), FingerprintA);
  EXPECT_EQ(trusted.Find("host", "443"), std::nullopt);
  EXPECT_EQ(trusted.Find("other", "8443"), std::nullopt);
  // Trusting another certificate there replaces the first.
  EXPECT_TRUE(trusted.Trust("host", "8443", FingerprintB));
  EXPECT_EQ(trusted.Entries().size(), 1u);
  EXPECT_EQ(trusted.Find("host", "8443"), FingerprintB);
  // Nothing that is not a site and a fingerprint is kept.
  EXPECT_FALSE(trusted.Trust("host", "8443", "not a fingerprint"));
  EXPECT_FALSE(trusted.Trust("", "8443", FingerprintA));
  EXPECT_EQ(trusted.Find("host", "8443"), FingerprintB);
  EXPECT_TRUE(trusted.Forget("host:8443"));
  EXPECT_FALSE(trusted.Forget("host:8443"));
  EXPECT_TRUE(trusted.Entries().empty());
}

TEST_F(OptionsSettingsTest, TrustedCertificatesRoundTripAndDamagedLinesAreLeftOut) {
  TTrustedCertificates trusted;
  trusted.Trust("a.test", "8443", FingerprintA);
  trusted.Trust("::1", "9443", FingerprintB);
  Settings.WriteTrustedCertificates(trusted);
  EXPECT_EQ(Reread().ReadTrustedCertificates(), trusted);

  Write("[TrustedCertificates]\nSite1=a.test:8443 " + FingerprintA + "\nSite2=no-port " +
        FingerprintA + "\nSite3=b.test:1 short\nSite4=c.test:2\nSite5=[::1]:9443 " + FingerprintB +
        "\n");
  const TTrustedCertificates read = Reread().ReadTrustedCertificates();
  EXPECT_EQ(read, trusted);

  // Forgetting one leaves the other, and no stale line reads back.
  TTrustedCertificates fewer = trusted;
  fewer.Forget("a.test:8443");
  TSettings settings = Reread();
  settings.WriteTrustedCertificates(fewer);
  EXPECT_EQ(Reread().ReadTrustedCertificates(), fewer);
}

}  // namespace
