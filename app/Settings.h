#pragma once

#include <string>
#include <string_view>

#include "app/PasswordVault.h"
#include "platform/IniFile.h"

// The connection fields that the window keeps between runs (section Data).
struct TConnectionFields {
  std::string URL;
  std::string ProxyHost;
  std::string ProxyPort = "80";
  std::string Data;  // the local file name
  std::string User;
  std::string Password;  // in clear here; stored only in its protected form
};

// The window's settings file "brindlewick" (sections WindowMain and Data) and, beside it, the
// key that protects the stored password.
class TSettings {
 public:
  static constexpr std::string_view FileBaseName = "brindlewick";

  // The folder the desktop expects settings in: $XDG_CONFIG_HOME when it is an absolute path,
  // otherwise ~/.config.
  static std::string DefaultDirectory();

  // Nothing is touched until the first read or write. The folder is created when written to.
  explicit TSettings(std::string directory = DefaultDirectory());

  const std::string& FileName() const { return Ini_.FileName(); }
  const TPasswordVault& Vault() const { return Vault_; }

  // A WindowMain value; defaultValue when it is missing or not a number.
  int ReadWindowValue(std::string_view key, int defaultValue) const;
  // URL, ProxyHost, ProxyPort (default "80"), Data, User, then the password, in that order.
  TConnectionFields ReadFields() const;

  // Top, Left, Width, Height, in that order. Throws platform::EIniFileException
  // "Unable to write to <file>"; the values after the failing one are not written.
  void WriteBounds(int left, int top, int width, int height);
  // URL, ProxyHost, ProxyPort, Data, User, then the password in its protected form.
  void WriteFields(const TConnectionFields& fields);

 private:
  void MakeDirectory() const;

  std::string Directory_;
  platform::TIniFile Ini_;
  TPasswordVault Vault_;
};
