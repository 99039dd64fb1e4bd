#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KeyringEntry.h"
#include "app/PasswordVault.h"

class QEventLoop;

// Where the key that protects stored passwords lives: in the user's keyring when one answers,
// otherwise in a key file (mode 0600) beside the settings. A key file left from a run without a
// keyring is still used for reading, and goes once the settings no longer need it.
class TPasswordKeys {
 public:
  enum class TStore { Unknown, Keyring, File };

  // keyring may be null: no keyring is asked, and the key file is the store.
  TPasswordKeys(std::string keyFileName, std::unique_ptr<TKeyringEntry> keyring);
  ~TPasswordKeys();
  TPasswordKeys(const TPasswordKeys&) = delete;
  TPasswordKeys& operator=(const TPasswordKeys&) = delete;

  const std::string& KeyFileName() const { return KeyFileName_; }
  TStore Store() const { return Store_; }
  // The line that tells the user which store is used (and why not the keyring); empty until that
  // is certain: the keyring once it has given or taken a key, the key file once no keyring can.
  std::string Description() const;
  // Raised with Description() whenever it becomes certain or changes: when the store is known,
  // and after a key was first offered to the keyring (which may refuse it).
  std::function<void(const std::string& line)> OnDescription;

  // Asks the keyring for its key (only the first call does). `known` runs once the store is
  // known: at once without a keyring, otherwise when the keyring has answered or its time limit
  // has passed. Nothing waits meanwhile.
  void Begin(std::function<void()> known = nullptr);
  // Waits until the store is known, at most the keyring's time limit: Qt's events other than
  // user input go on meanwhile.
  void Settle();

  // The password behind a stored value, tried with every key known now (the keyring's, the key
  // file's); nothing for a protected value that none of them opens.
  std::optional<std::string> Reveal(std::string_view stored) const;
  // The protected form of password (empty for an empty one) under the store's key. Settles
  // first; makes the key on first use, in the keyring (waiting for it as Settle does) or in the
  // key file. A key file that others may read, or that is a link, is replaced by a new key.
  // Throws platform::EIniFileException "Unable to write to <key file>", with the reason as its
  // Code(), when no key can be kept.
  std::string Protect(std::string_view password);
  // To be called when the settings hold nothing that needs the key file: with the keyring as
  // the store, the key file is removed.
  void RetireKeyFile();

 private:
  void Known(TStore store, std::string reason);
  // Raises OnDescription when the description is new.
  void Announce();
  // Runs a local event loop (without user input) until `done` holds; the keyring's time limit
  // bounds every wait.
  void WaitUntil(const std::function<bool()>& done);
  void Wake();
  const std::optional<TSecretKey>& FileKey() const;
  TSecretKey MakeFileKey();
  bool StoreInKeyring(const TSecretKey& key);

  std::string KeyFileName_;
  std::unique_ptr<TKeyringEntry> Keyring_;
  TStore Store_ = TStore::Unknown;
  bool Begun_ = false;
  // Why the key file is the store.
  std::string Reason_;
  std::optional<TSecretKey> KeyringKey_;
  mutable std::optional<TSecretKey> FileKey_;
  mutable bool FileKeyRead_ = false;
  std::vector<std::function<void()>> OnKnown_;
  std::vector<QEventLoop*> Waiting_;
  std::string Announced_;
};
