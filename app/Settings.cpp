#include "app/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/UrlPassword.h"

namespace {

constexpr std::string_view WindowMain = "WindowMain";
constexpr std::string_view DataSection = "Data";
constexpr std::string_view UrlPasswordKey = "URLPsw";
constexpr std::string_view ProxyPasswordKey = "ProxyPsw";

std::string Join(const std::string& directory, std::string_view name) {
  return (std::filesystem::path(directory) / name).string();
}

std::string MaxSizeText() {
  return std::to_string(platform::TIniFile::MaxFileSize / (1024 * 1024)) + " MiB";
}

// The profile writer's text with the reason, as the user needs it to mend the file.
[[noreturn]] void ThrowWithReason(const platform::EIniFileException& e) {
  const std::error_code& code = e.Code();
  if (!code) throw e;
  std::string why;
  if (code == std::errc::file_too_large) {
    why = "a settings file may hold at most " + MaxSizeText();
  } else if (code == std::errc::not_supported) {
    why = "it is not a regular file";
  } else {
    why = code.message();
  }
  throw platform::EIniFileException(std::string(e.what()) + ": " + why, code);
}

}  // namespace

std::string TSettings::DefaultDirectory() {
  // XDG base directory rules: a relative path is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return Join(home != nullptr && home[0] != '\0' ? home : ".", ".config");
}

TSettings TSettings::ForUser() {
  return TSettings(DefaultDirectory(), std::make_unique<TKeyringEntry>());
}

TSettings::TSettings(std::string directory, std::unique_ptr<TKeyringEntry> keyring)
    : Directory_(std::move(directory)),
      Ini_(Join(Directory_, FileBaseName)),
      Keys_(std::make_unique<TPasswordKeys>(Join(Directory_, std::string(FileBaseName) + ".key"),
                                            std::move(keyring))) {}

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
  fields.Password = Keys_->Reveal(psw).value_or("");
  const std::string urlPsw = Ini_.ReadString(DataSection, UrlPasswordKey, "", std::string::npos);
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
  try {
    // What the file holds now, for values that cannot be opened and are kept as they are.
    const std::string previousPsw = Ini_.ReadString(DataSection, "Psw", "", std::string::npos);
    const std::string previousUrlPsw =
        Ini_.ReadString(DataSection, UrlPasswordKey, "", std::string::npos);
    const std::string previousUrl = Ini_.ReadString(DataSection, "URL", "");
    const std::string previousProxyPsw =
        Ini_.ReadString(DataSection, ProxyPasswordKey, "", std::string::npos);
    const std::string previousProxy = Ini_.ReadString(DataSection, "ProxyHost", "");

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
    Ini_.WriteString(DataSection, ProxyPasswordKey,
                     Stored(proxy.Password, proxy.Url == previousProxy ? previousProxyPsw : ""));
  } catch (const platform::EIniFileException& e) {
    ThrowWithReason(e);
  }
  Keys_->RetireKeyFile();
}

std::string TSettings::Stored(const std::string& password, const std::string& previous) {
  if (password.empty() && TPasswordVault::IsProtected(previous) && !Keys_->Reveal(previous)) {
    return previous;
  }
  // Without a key the password is not kept at all rather than kept in clear.
  try {
    return Keys_->Protect(password);
  } catch (const platform::EIniFileException&) {
    throw;
  } catch (const std::exception&) {
    throw platform::EIniFileException("Unable to write to " + Keys_->KeyFileName());
  }
}

void TSettings::MakeDirectory() const {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(Directory_, error)) return;
  // A failure here shows up as the write failure that follows.
  if (fs::create_directories(Directory_, error)) {
    fs::permissions(Directory_, fs::perms::owner_all, fs::perm_options::replace, error);
  }
}
