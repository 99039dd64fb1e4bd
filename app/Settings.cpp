/*
 * Keeps the program's window position, connection fields, options, recent URLs and trusted
 * certificates in one INI file, with passwords and extra headers stored only in protected form.
 * Load fills the INI object, and the Read methods turn its text into typed values, falling back to
 * defaults where a value is missing or unusable. The Write methods first make sure the folder
 * exists, then store values and rethrow write errors with a reason the user can act on. Secrets
 * pass through Reveal on the way in and Stored on the way out, both using the same key store.
 * WriteOptions has to run before WriteFields, which ends by retiring the key file.
 */
#include "app/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/CommandLineCheck.h"
#include "app/UrlPassword.h"
#include "net/SocksLevel.h"

namespace {

// Section and key names are part of the file format: after a rename, values stored under the old
// name read as missing.
constexpr std::string_view WindowMain = "WindowMain";
constexpr std::string_view DataSection = "Data";
constexpr std::string_view UrlPasswordKey = "URLPsw";
constexpr std::string_view ProxyPasswordKey = "ProxyPsw";
constexpr std::string_view OptionsSection = "Options";
constexpr std::string_view RecentSection = "RecentURLs";
constexpr std::string_view TrustedSection = "TrustedCertificates";
// What no value of the file can be: a key that is missing reads as this.
const std::string Missing = "\x01";
// The command line takes six digits at most.
constexpr int MostSeconds = 999999;
// More trusted sites than anyone keeps by hand; a list is read no further.
constexpr std::size_t MostTrusted = 1000;

std::string Join(const std::string& directory, std::string_view name) {
  return (std::filesystem::path(directory) / name).string();
}

// The integer division rounds down to whole MiB, so a limit that is no multiple of 1 MiB would be
// shown smaller than it is.
std::string MaxSizeText() {
  return std::to_string(platform::TIniFile::MaxFileSize / (1024 * 1024)) + " MiB";
}

// The profile writer's text with the reason, as the user needs it to mend the file.
[[noreturn]] void ThrowWithReason(const platform::EIniFileException& e) {
  const std::error_code& code = e.Code();
  // With no error code there is no reason to add, so the exception goes on with its text
  // unchanged.
  if (!code) throw e;
  std::string why;
  if (code == std::errc::file_too_large) {
    why = "a settings file may hold at most " + MaxSizeText();
  } else if (code == std::errc::not_supported) {
    why = "it is not a regular file";
  } else {
    why = code.message();
  }
  // The code is passed along with the longer text, so a caller can still test for the cause.
  throw platform::EIniFileException(std::string(e.what()) + ": " + why, code);
}

}  // namespace

std::string TSettings::DefaultDirectory() {
  // XDG base directory rules: a relative path is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  // An unset or empty HOME gives "./.config", a folder under the current directory, so the result
  // is never empty.
  const char* home = std::getenv("HOME");
  return Join(home != nullptr && home[0] != '\0' ? home : ".", ".config");
}

TSettings TSettings::ForUser() {
  return TSettings(DefaultDirectory(), std::make_unique<TKeyringEntry>());
}

// The members are built in the order the class declares them: Directory_ has to stay first,
// because the settings path and the key file's path are both made from it.
TSettings::TSettings(std::string directory, std::unique_ptr<TKeyringEntry> keyring)
    : Directory_(std::move(directory)),
      Ini_(Join(Directory_, FileBaseName)),
      Keys_(std::make_unique<TPasswordKeys>(Join(Directory_, std::string(FileBaseName) + ".key"),
                                            std::move(keyring))) {}

// A failure comes back as text for the user instead of an exception, so the program can start with
// defaults.
std::string TSettings::Load() {
  const std::error_code error = Ini_.Load();
  if (!error) return {};
  std::string why;
  if (error == std::errc::file_too_large) {
    why = "it is larger than " + MaxSizeText();
  } else if (error == std::errc::not_supported) {
    why = "it is not a regular file";
  } else {
    why = error.message();
  }
  return "Settings not read from " + FileName() + ": " + why + "; the defaults apply";
}

int TSettings::ReadWindowValue(std::string_view key, int defaultValue) const {
  return Ini_.ReadInteger(WindowMain, key, defaultValue);
}

TConnectionFields TSettings::ReadFields() const {
  TConnectionFields fields;
  fields.URL = Ini_.ReadString(DataSection, "URL", "");
  fields.ProxyHost = Ini_.ReadString(DataSection, "ProxyHost", "");
  fields.ProxyPort = Ini_.ReadString(DataSection, "ProxyPort", "80");
  fields.Data = Ini_.ReadString(DataSection, "Data", "");
  fields.User = Ini_.ReadString(DataSection, "User", "");
  // Protected values are read whole, however long the password: the cut of text values would
  // leave a value that no key opens.
  const std::string psw = Ini_.ReadString(DataSection, "Psw", "", std::string::npos);
  // Reveal gives no value when no known key opens the text; the field is then empty, which Stored
  // later takes as the sign to keep the old protected value.
  fields.Password = Keys_->Reveal(psw).value_or("");
  const std::string urlPsw = Ini_.ReadString(DataSection, UrlPasswordKey, "", std::string::npos);
  // The URL is stored without its password, so the two are put together again here; WriteFields
  // splits them the same way.
  fields.URL = JoinUrlPassword(fields.URL, Keys_->Reveal(urlPsw).value_or(""));
  const std::string proxyPsw =
      Ini_.ReadString(DataSection, ProxyPasswordKey, "", std::string::npos);
  fields.ProxyHost = JoinUrlPassword(fields.ProxyHost, Keys_->Reveal(proxyPsw).value_or(""));
  return fields;
}

void TSettings::WriteBounds(int left, int top, int width, int height) {
  MakeDirectory();
  try {
    Ini_.WriteInteger(WindowMain, "Top", top);
    Ini_.WriteInteger(WindowMain, "Left", left);
    Ini_.WriteInteger(WindowMain, "Width", width);
    Ini_.WriteInteger(WindowMain, "Height", height);
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
}

void TSettings::WriteFields(const TConnectionFields& fields) {
  MakeDirectory();
  // The earlier values are all read before the first write: once the new URL is stored, the
  // comparison with the previous one would always match and could tie an old password to a
  // different host.
  try {
    // What the file holds now, for values that cannot be opened and are kept as they are.
    const std::string previousPsw = Ini_.ReadString(DataSection, "Psw", "", std::string::npos);
    const std::string previousUrlPsw =
        Ini_.ReadString(DataSection, UrlPasswordKey, "", std::string::npos);
    const std::string previousUrl = Ini_.ReadString(DataSection, "URL", "");
    const std::string previousProxyPsw =
        Ini_.ReadString(DataSection, ProxyPasswordKey, "", std::string::npos);
    const std::string previousProxy = Ini_.ReadString(DataSection, "ProxyHost", "");

    // The split comes first because the stored URL has no password: only the bare forms can be
    // compared with it.
    const TUrlPassword url = SplitUrlPassword(fields.URL);
    const TUrlPassword proxy = SplitUrlPassword(fields.ProxyHost);
    Ini_.WriteString(DataSection, "URL", url.Url);
    Ini_.WriteString(DataSection, "ProxyHost", proxy.Url);
    Ini_.WriteString(DataSection, "ProxyPort", fields.ProxyPort);
    Ini_.WriteString(DataSection, "Data", fields.Data);
    Ini_.WriteString(DataSection, "User", fields.User);
    Ini_.WriteString(DataSection, "Psw", Stored(fields.Password, previousPsw));
    // A password of the URL or the proxy that cannot be opened belongs to the URL or proxy it
    // was stored with.
    Ini_.WriteString(DataSection, UrlPasswordKey,
                     Stored(url.Password, url.Url == previousUrl ? previousUrlPsw : ""));
    // If the proxy changed from "a:1" to "b:1", the empty previous value is passed and an
    // unopenable password of "a:1" is dropped.
    Ini_.WriteString(DataSection, ProxyPasswordKey,
                     Stored(proxy.Password, proxy.Url == previousProxy ? previousProxyPsw : ""));
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
  // Reached only when every write above succeeded, so a failed write leaves the key file for the
  // values still protected by it.
  Keys_->RetireKeyFile();
}

// An empty password has two meanings. If the previous value can be revealed, the user cleared the
// field and the empty text is stored; if it is protected but cannot be opened, the field was empty
// only for want of the key, and the old value stays.
std::string TSettings::Stored(const std::string& password, const std::string& previous) {
  if (password.empty() && TPasswordVault::IsProtected(previous) && !Keys_->Reveal(previous)) {
    return previous;
  }
  // Without a key the password is not kept at all rather than kept in clear.
  try {
    return Keys_->Protect(password);
  } catch (const platform::EIniFileException&) {
    // This handler has to come before the general one, which would replace the error's own text
    // and code.
    throw;
  } catch (const std::exception&) {
    throw platform::EIniFileException("Unable to write to " + Keys_->KeyFileName());
  }
}

TTransferOptions TSettings::ReadOptions() const {
  TTransferOptions options;
  const auto text = [this](std::string_view key, const std::string& fallback) {
    return Ini_.ReadString(OptionsSection, key, fallback);
  };
  // A value outside 0 to 999999 counts as 0 and is not clamped: both -5 and 1000000 give 0. The
  // check also keeps a negative number from becoming a huge unsigned one.
  const auto seconds = [this](std::string_view key) {
    const int value = Ini_.ReadInteger(OptionsSection, key, 0);
    return static_cast<std::uint32_t>(value >= 0 && value <= MostSeconds ? value : 0);
  };
  TSocksOptions& socks = options.Socks;
  socks.Host = text("SocksHost", "");
  const std::string port = text("SocksPort", socks.Port);
  // The default set by TSocksOptions stays unless the stored text passes the check; the level
  // below is treated alike.
  if (IsPortNumber(port)) socks.Port = port;
  if (const std::string level = net::SocksLevelOf(text("SocksLevel", socks.Level)); !level.empty())
    socks.Level = level;
  socks.User = text("SocksUser", "");
  socks.Password = Keys_->Reveal(Ini_.ReadString(OptionsSection, "SocksPsw", "", std::string::npos))
                       .value_or("");
  socks.RemoteLookup = Ini_.ReadInteger(OptionsSection, "SocksRemoteLookup", 0) != 0;
  options.CaFile = text("CaFile", "");
  options.ConnectTimeout = seconds("ConnectTimeout");
  options.IdleTimeout = seconds("IdleTimeout");
  options.MaxTime = seconds("MaxTime");
  options.Resume = Ini_.ReadInteger(OptionsSection, "Resume", 0) != 0;
  const std::string headers =
      Keys_->Reveal(Ini_.ReadString(OptionsSection, "Headers", "", std::string::npos)).value_or("");
  // Headers are one text with a line feed between lines. For "A: 1\nB: 2" (9 characters) the first
  // end is 4 and the next start 5; no further line feed is found, so end becomes 9, and the start
  // of 10 ends the loop. Empty lines are left out.
  std::size_t at = 0;
  while (at < headers.size()) {
    const std::size_t end = std::min(headers.find('\n', at), headers.size());
    if (end > at) options.ExtraHeaders.push_back(headers.substr(at, end - at));
    at = end + 1;
  }
  return options;
}

void TSettings::WriteOptions(const TTransferOptions& options) {
  MakeDirectory();
  try {
    const auto previous = [this](std::string_view key) {
      return Ini_.ReadString(OptionsSection, key, "", std::string::npos);
    };
    const TSocksOptions& socks = options.Socks;
    WriteChanged(OptionsSection, "SocksHost", socks.Host);
    WriteChanged(OptionsSection, "SocksPort", socks.Port);
    WriteChanged(OptionsSection, "SocksLevel", socks.Level);
    WriteChanged(OptionsSection, "SocksUser", socks.User);
    // Encrypted afresh under the store's key, as WriteFields does, so that a key file about to
    // be retired holds the key of nothing.
    WriteChanged(OptionsSection, "SocksPsw", Stored(socks.Password, previous("SocksPsw")));
    WriteChanged(OptionsSection, "SocksRemoteLookup", socks.RemoteLookup ? "1" : "0");
    WriteChanged(OptionsSection, "CaFile", options.CaFile);
    WriteChanged(OptionsSection, "ConnectTimeout", std::to_string(options.ConnectTimeout));
    WriteChanged(OptionsSection, "IdleTimeout", std::to_string(options.IdleTimeout));
    WriteChanged(OptionsSection, "MaxTime", std::to_string(options.MaxTime));
    WriteChanged(OptionsSection, "Resume", options.Resume ? "1" : "0");
    std::string headers;
    for (const std::string& line : options.ExtraHeaders) headers += line + "\n";
    // The last line feed goes, so the text has separators only. An empty list stays an empty text,
    // which lets Stored keep headers that could not be opened.
    if (!headers.empty()) headers.pop_back();
    WriteChanged(OptionsSection, "Headers", Stored(headers, previous("Headers")));
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
}

std::vector<std::string> TSettings::ReadRecentUrls() const {
  return ReadList(RecentSection, "URL", RecentUrlCount);
}

void TSettings::WriteRecentUrls(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const std::string& url : urls) {
    // The limit counts URLs kept, not URLs looked at, so one that is skipped below does not use up
    // a place.
    if (kept.size() == RecentUrlCount) break;
    // A URL whose password cannot be told apart is not kept at all.
    const std::string stored = SplitUrlPassword(url).Url;
    if (!stored.empty()) kept.push_back(stored);
  }
  MakeDirectory();
  try {
    WriteList(RecentSection, "URL", kept);
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
}

TTrustedCertificates TSettings::ReadTrustedCertificates() const {
  TTrustedCertificates trusted;
  for (const std::string& line : ReadList(TrustedSection, "Site", MostTrusted)) {
    // A line that does not parse is skipped, and the remaining ones are still read.
    if (const auto entry = TTrustedCertificates::FromLine(line)) {
      // The site is cut at its last colon because a host may contain colons itself: "[::1]:443"
      // gives "[::1]" and "443".
      trusted.Trust(entry->Site.substr(0, entry->Site.rfind(':')),
                    entry->Site.substr(entry->Site.rfind(':') + 1), entry->Sha256);
    }
  }
  return trusted;
}

void TSettings::WriteTrustedCertificates(const TTrustedCertificates& trusted) {
  std::vector<std::string> lines;
  for (const TTrustedCertificate& entry : trusted.Entries())
    lines.push_back(TTrustedCertificates::ToLine(entry));
  MakeDirectory();
  try {
    WriteList(TrustedSection, "Site", lines);
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
}

void TSettings::WriteChanged(std::string_view section, std::string_view key,
                             const std::string& value) {
  // Missing as the fallback tells an absent key from an empty one, so an empty value is still
  // written where the key does not exist. The value is read whole, or a long one would be compared
  // in its cut form.
  if (Ini_.ReadString(section, key, Missing, std::string::npos) == value) return;
  Ini_.WriteString(section, key, value);
}

std::vector<std::string> TSettings::ReadList(std::string_view section, std::string_view key,
                                             std::size_t most) const {
  std::vector<std::string> values;
  // Numbering starts at 1 and a gap ends the list, but an emptied key does not: URL1=a, URL2
  // empty, URL3=b gives a and b. The limit counts the values collected, not the keys read.
  for (std::size_t i = 1; values.size() < most; ++i) {
    const std::string value =
        Ini_.ReadString(section, std::string(key) + std::to_string(i), Missing);
    if (value == Missing) break;
    if (!value.empty()) values.push_back(value);
  }
  return values;
}

void TSettings::WriteList(std::string_view section, std::string_view key,
                          const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    WriteChanged(section, std::string(key) + std::to_string(i + 1), values[i]);
  // Going from five entries to three writes keys 1 to 3, empties 4 and 5, and stops at 6, which is
  // missing. Without this the old entries would come back on the next read, since ReadList goes on
  // to the first missing key.
  for (std::size_t i = values.size() + 1;; ++i) {
    const std::string name = std::string(key) + std::to_string(i);
    const std::string value = Ini_.ReadString(section, name, Missing);
    if (value == Missing) break;
    if (!value.empty()) Ini_.WriteString(section, name, "");
  }
}

void TSettings::MakeDirectory() const {
  namespace fs = std::filesystem;
  std::error_code error;
  // A folder that already exists keeps the permissions it has.
  if (fs::exists(Directory_, error)) return;
  // A failure here shows up as the write failure that follows.
  if (fs::create_directories(Directory_, error)) {
    // Only a folder made just now is limited to its owner; parent folders created along the way
    // keep the system's default permissions.
    fs::permissions(Directory_, fs::perms::owner_all, fs::perm_options::replace, error);
  }
}
