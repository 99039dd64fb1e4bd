/*
 * Encrypts passwords with libsodium's secretbox into prefixed base64 text, opens them again, and
 * handles the key used for both. Protect builds one buffer of nonce, then MAC and ciphertext, and
 * Reveal takes that same layout apart, so the two must change together. When libsodium cannot
 * start, making a key or encrypting throws, while decrypting yields nothing.
 */
#include "app/PasswordVault.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

static_assert(TSecretKey::Size == crypto_secretbox_KEYBYTES);

// sodium_init returns 1 when the library is already running, so this may be called before each
// use; only a negative result is a failure.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("The cryptography library cannot be started");
}

std::string ToBase64(const std::vector<unsigned char>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length from libsodium counts a closing NUL, which is cut here: 41 bytes need 56
  // characters, so text starts at 57 and ends at 56.
  text.resize(text.find('\0'));
  return text;
}

bool FromBase64(std::string_view text, std::vector<unsigned char>& bytes) {
  if (text.empty()) return false;
  bytes.resize(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  bytes.resize(length);
  return true;
}

}  // namespace

TSecretKey TSecretKey::Random() {
  InitSodium();
  TSecretKey key;
  randombytes_buf(key.Bytes_.data(), key.Bytes_.size());
  return key;
}

std::optional<TSecretKey> TSecretKey::FromBytes(std::string_view bytes) {
  if (bytes.size() != Size) return std::nullopt;
  TSecretKey key;
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(key.Bytes_.data()));
  return key;
}

TSecretKey::~TSecretKey() {
  sodium_memzero(Bytes_.data(), Bytes_.size());
}

bool TSecretKey::operator==(const TSecretKey& other) const {
  return sodium_memcmp(Bytes_.data(), other.Bytes_.data(), Size) == 0;
}

std::string TPasswordVault::Protect(std::string_view password, const TSecretKey& key) {
  if (password.empty()) return {};
  InitSodium();
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 password.size());
  unsigned char* nonce = box.data();
  // A nonce must not repeat under one key, so each call draws a new one; the same password
  // protected twice gives different text.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, key.Data());
  return std::string(Prefix) + ToBase64(box);
}

std::optional<std::string> TPasswordVault::Reveal(std::string_view stored, const TSecretKey& key) {
  if (!IsProtected(stored)) return std::string(stored);
  if (sodium_init() < 0) return std::nullopt;
  std::vector<unsigned char> box;
  if (!FromBase64(stored.substr(Prefix.size()), box)) return std::nullopt;
  // Keeps the unsigned subtractions below from wrapping. A box of exactly nonce and MAC passes and
  // can open as an empty password.
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;

  const std::size_t cipherLength = box.size() - crypto_secretbox_NONCEBYTES;
  std::string password(cipherLength - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, cipherLength, box.data(),
                                 key.Data()) != 0) {
    return std::nullopt;
  }
  return password;
}
