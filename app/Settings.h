#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "app/KeyringEntry.h"
#include "app/PasswordKeys.h"
#include "app/TransferOptions.h"
#include "app/TrustedCertificates.h"
#include "platform/IniFile.h"

// The connection fields that the window keeps between runs (section Data).
struct TConnectionFields {
  std::string URL;
  std::string ProxyHost;  // may carry "user:password@"
  std::string ProxyPort = "80";
  std::string Data;  // the local file name
  std::string User;
  std::string Password;  // in clear here; stored only in its protected form
};

// The window's settings file "brindlewick" (sections WindowMain and Data) and the key that
// protects the stored passwords (see TPasswordKeys).
//
// Besides the keys of the program's documentation, section Data holds URLPsw and ProxyPsw: a
// password typed inside the URL field or the proxy field ("user:password@host"), in protected
// form; the URL and the proxy themselves are stored without it.
//
// Beyond them: section Options holds the Options dialog's values (SocksHost, SocksPort,
// SocksLevel, SocksUser, SocksPsw protected, SocksRemoteLookup, CaFile, ConnectTimeout,
// IdleTimeout, MaxTime, Resume, and the extra request headers as Headers, protected like a
// password, since they may carry a token or a cookie); section RecentURLs the URLs used last (URL1
// the latest), without their passwords; section TrustedCertificates the certificates trusted for
// one host and port each (Site1=host:port SHA-256). Their values are written only where they
// changed, so that a close rewrites the file no more often than it did.
class TSettings {
 public:
  static constexpr std::string_view FileBaseName = "brindlewick";

  // The folder the desktop expects settings in: $XDG_CONFIG_HOME when it is an absolute path,
  // otherwise ~/.config.
  static std::string DefaultDirectory();
  // The user's settings: the default folder, the key in the user's keyring.
  static TSettings ForUser();

  // Nothing is touched until the first read or write. The folder is created when written to.
  // keyring may be null: the key file beside the settings is then the store of the key.
  TSettings(std::string directory, std::unique_ptr<TKeyringEntry> keyring);

  const std::string& FileName() const { return Ini_.FileName(); }
  TPasswordKeys& Keys() { return *Keys_; }
  const TPasswordKeys& Keys() const { return *Keys_; }

  // Reads the file now; later reads answer from what was read. Returns why its values cannot be
  // used (it is not a small regular file, or cannot be read), or empty when they can, also when
  // there is no file. The defaults apply to whatever was not read.
  std::string Load();

  // A WindowMain value; defaultValue when it is missing or not a number.
  int ReadWindowValue(std::string_view key, int defaultValue) const;
  // URL, ProxyHost, ProxyPort (default "80"), Data, User, then the password, in that order. The
  // password and the passwords stored apart from the URL and the proxy are revealed with the keys
  // known now (see Keys()); one that none of them opens reads as empty.
  TConnectionFields ReadFields() const;

  // Top, Left, Width, Height, in that order. Throws platform::EIniFileException
  // "Unable to write to <file>: <reason>"; the values after the failing one are not written, and
  // a file that cannot be read whole is left as it is.
  void WriteBounds(int left, int top, int width, int height);
  // URL and ProxyHost (each without a password), ProxyPort, Data, User, then the password, the
  // URL's and the proxy's password in their protected forms. A stored password that cannot be
  // opened now (the key is not at hand) is kept as it is while its field is left empty. Throws as
  // WriteBounds does.
  void WriteFields(const TConnectionFields& fields);

  // How many recent URLs are kept.
  static constexpr std::size_t RecentUrlCount = 20;

  // The Options dialog's values; a value missing or not valid gives the default. The passwords
  // are revealed as ReadFields reveals them.
  TTransferOptions ReadOptions() const;
  // Throws as WriteBounds does. A protected value that cannot be opened now is kept while its
  // field is empty, as WriteFields keeps one. To be written before WriteFields, which retires a
  // key file that no longer protects anything.
  void WriteOptions(const TTransferOptions& options);
  // The latest first, at most RecentUrlCount, none empty.
  std::vector<std::string> ReadRecentUrls() const;
  // Stores the first RecentUrlCount, each without a password. Throws as WriteBounds does.
  void WriteRecentUrls(const std::vector<std::string>& urls);
  TTrustedCertificates ReadTrustedCertificates() const;
  // Throws as WriteBounds does.
  void WriteTrustedCertificates(const TTrustedCertificates& trusted);

 private:
  void MakeDirectory() const;
  // The value to store for a password: its protected form, or the stored value it replaces
  // when the field is empty and that value cannot be opened.
  std::string Stored(const std::string& password, const std::string& previous);
  // Writes the value unless the file holds it already.
  void WriteChanged(std::string_view section, std::string_view key, const std::string& value);
  // Key1, Key2, ... from 1 until one is missing (at most `most`); empty values left out.
  std::vector<std::string> ReadList(std::string_view section, std::string_view key,
                                    std::size_t most) const;
  // Key1 to KeyN, and the keys of a longer earlier list emptied.
  void WriteList(std::string_view section, std::string_view key,
                 const std::vector<std::string>& values);

  std::string Directory_;
  platform::TIniFile Ini_;
  std::unique_ptr<TPasswordKeys> Keys_;
};
