#include "app/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view WindowMain = "WindowMain";
constexpr std::string_view DataSection = "Data";

std::string Join(const std::string& directory, std::string_view name) {
  return (std::filesystem::path(directory) / name).string();
}

}  // namespace

std::string TSettings::DefaultDirectory() {
  // XDG base directory rules: a relative path is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return Join(home != nullptr && home[0] != '\0' ? home : ".", ".config");
}

TSettings::TSettings(std::string directory)
    : Directory_(std::move(directory)),
      Ini_(Join(Directory_, FileBaseName)),
      Vault_(Join(Directory_, std::string(FileBaseName) + ".key")) {}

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
  fields.Password = Vault_.Reveal(Ini_.ReadString(DataSection, "Psw", ""));
  return fields;
}

void TSettings::WriteBounds(int left, int top, int width, int height) {
  MakeDirectory();
  Ini_.WriteInteger(WindowMain, "Top", top);
  Ini_.WriteInteger(WindowMain, "Left", left);
  Ini_.WriteInteger(WindowMain, "Width", width);
  Ini_.WriteInteger(WindowMain, "Height", height);
}

void TSettings::WriteFields(const TConnectionFields& fields) {
  MakeDirectory();
  Ini_.WriteString(DataSection, "URL", fields.URL);
  Ini_.WriteString(DataSection, "ProxyHost", fields.ProxyHost);
  Ini_.WriteString(DataSection, "ProxyPort", fields.ProxyPort);
  Ini_.WriteString(DataSection, "Data", fields.Data);
  Ini_.WriteString(DataSection, "User", fields.User);
  std::string stored;
  try {
    stored = Vault_.Protect(fields.Password);
  } catch (const std::exception&) {
    // Without a key the password is not kept at all rather than kept in clear.
    throw platform::EIniFileException("Unable to write to " + Vault_.KeyFileName());
  }
  Ini_.WriteString(DataSection, "Psw", stored);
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
