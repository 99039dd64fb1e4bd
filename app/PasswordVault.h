#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A key that protects stored passwords, wiped from memory when it goes.
class TSecretKey {
 public:
  static constexpr std::size_t Size = 32;

  // A fresh key from the system's random source.
  static TSecretKey Random();
  // The key made of exactly Size bytes; nothing for any other length.
  static std::optional<TSecretKey> FromBytes(std::string_view bytes);

  TSecretKey(const TSecretKey& other) = default;
  TSecretKey& operator=(const TSecretKey& other) = default;
  ~TSecretKey();

  std::string_view Bytes() const {
    return {reinterpret_cast<const char*>(Bytes_.data()), Bytes_.size()};
  }
  const unsigned char* Data() const { return Bytes_.data(); }
  bool operator==(const TSecretKey& other) const;

 private:
  TSecretKey() = default;
  std::array<unsigned char, Size> Bytes_{};
};

// Keeps a stored password unreadable to anyone without the key: a secretbox of libsodium.
//
// The protected form is "secretbox:" followed by the base64 of nonce and ciphertext. Any value
// without that prefix is taken as a password written in clear (by hand, or by an older program)
// and used as it stands.
class TPasswordVault {
 public:
  static constexpr std::string_view Prefix = "secretbox:";

  // The protected form of password; empty for an empty password. Each call encrypts afresh.
  static std::string Protect(std::string_view password, const TSecretKey& key);
  // The password behind a stored value: a clear value as it is, a protected one when key opens
  // it; nothing for a protected value that key cannot open (another key, a damaged value).
  static std::optional<std::string> Reveal(std::string_view stored, const TSecretKey& key);

  static bool IsProtected(std::string_view stored) { return stored.starts_with(Prefix); }
};
