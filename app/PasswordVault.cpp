#include "app/PasswordVault.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/FileContents.h"

namespace {

// The key, wiped from memory when it goes.
class TKey {
 public:
  TKey() = default;
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  ~TKey() { sodium_memzero(Bytes, sizeof Bytes); }

  unsigned char Bytes[crypto_secretbox_KEYBYTES] = {};
};

void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("The cryptography library cannot be started");
}

bool LoadKey(const std::string& fileName, TKey& key) {
  std::string contents;
  if (platform::ReadFileContents(fileName, contents, 4096)) return false;
  const bool usable = contents.size() == sizeof key.Bytes;
  if (usable) std::copy(contents.begin(), contents.end(), key.Bytes);
  sodium_memzero(contents.data(), contents.size());
  return usable;
}

void CreateKey(const std::string& fileName, TKey& key) {
  randombytes_buf(key.Bytes, sizeof key.Bytes);
  const std::string_view raw(reinterpret_cast<const char*>(key.Bytes), sizeof key.Bytes);
  if (platform::ReplaceFileContents(fileName, raw)) {
    throw std::runtime_error("Unable to write to " + fileName);
  }
}

std::string ToBase64(const std::vector<unsigned char>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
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

TPasswordVault::TPasswordVault(std::string keyFileName) : KeyFileName_(std::move(keyFileName)) {}

std::string TPasswordVault::Protect(std::string_view password) const {
  if (password.empty()) return {};
  InitSodium();
  TKey key;
  if (!LoadKey(KeyFileName_, key)) CreateKey(KeyFileName_, key);

  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 password.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, key.Bytes);
  return std::string(Prefix) + ToBase64(box);
}

std::string TPasswordVault::Reveal(std::string_view stored) const {
  if (!IsProtected(stored)) return std::string(stored);
  if (sodium_init() < 0) return {};
  std::vector<unsigned char> box;
  if (!FromBase64(stored.substr(Prefix.size()), box)) return {};
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return {};
  TKey key;
  if (!LoadKey(KeyFileName_, key)) return {};

  const std::size_t cipherLength = box.size() - crypto_secretbox_NONCEBYTES;
  std::string password(cipherLength - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, cipherLength, box.data(),
                                 key.Bytes) != 0) {
    return {};
  }
  return password;
}
