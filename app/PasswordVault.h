#pragma once

#include <string>
#include <string_view>

// Keeps the stored password unreadable to anyone without the user's key: a libsodium secretbox
// under a random key held in a file of its own (mode 0600) beside the settings.
//
// The protected form is "secretbox:" followed by the base64 of nonce and ciphertext. Any value
// without that prefix is taken as a password written in clear (by hand, or by an older program)
// and used as it stands.
class TPasswordVault {
 public:
  static constexpr std::string_view Prefix = "secretbox:";

  explicit TPasswordVault(std::string keyFileName);

  const std::string& KeyFileName() const { return KeyFileName_; }

  // The protected form of password; empty for an empty password. Creates the key file on first
  // use (and replaces one that is damaged). Throws std::runtime_error when no key can be stored.
  std::string Protect(std::string_view password) const;
  // The password behind a stored value. A protected value that cannot be decrypted (another
  // user's key, a damaged value, a missing key) reads as empty.
  std::string Reveal(std::string_view stored) const;

  static bool IsProtected(std::string_view stored) { return stored.starts_with(Prefix); }

 private:
  std::string KeyFileName_;
};
