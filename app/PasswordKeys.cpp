#include "app/PasswordKeys.h"

#include <sodium.h>

#include <QEventLoop>
#include <algorithm>

#include "platform/FileContents.h"
#include "platform/IniFile.h"

namespace {

// A key file is a few bytes; anything larger is not one.
constexpr std::size_t MaxKeyFileSize = 4096;

std::optional<TSecretKey> ReadKeyFile(const std::string& fileName) {
  std::string contents;
  if (platform::ReadFileContents(fileName, contents, MaxKeyFileSize)) return std::nullopt;
  std::optional<TSecretKey> key = TSecretKey::FromBytes(contents);
  sodium_memzero(contents.data(), contents.size());
  return key;
}

}  // namespace

TPasswordKeys::TPasswordKeys(std::string keyFileName, std::unique_ptr<TKeyringEntry> keyring)
    : KeyFileName_(std::move(keyFileName)), Keyring_(std::move(keyring)) {}

TPasswordKeys::~TPasswordKeys() = default;

std::string TPasswordKeys::Description() const {
  switch (Store_) {
    case TStore::Keyring:
      // Until a key is in it, the keyring may still refuse to take one.
      if (!KeyringKey_) break;
      return "Passwords are protected with a key in the user's keyring";
    case TStore::File:
      return "Passwords are protected with the key file " + KeyFileName_ +
             (Reason_.empty() ? "" : " (no keyring: " + Reason_ + ")");
    case TStore::Unknown: break;
  }
  return {};
}

void TPasswordKeys::Begin(std::function<void()> known) {
  if (known) {
    if (Store_ != TStore::Unknown) {
      known();
    } else {
      OnKnown_.push_back(std::move(known));
    }
  }
  if (Begun_) return;
  Begun_ = true;
  if (!Keyring_) {
    Known(TStore::File, "");
    return;
  }
  Keyring_->Read([this](const TKeyringEntry::TAnswer& answer) {
    switch (answer.Outcome) {
      case TKeyringEntry::TAnswer::Done:
        // An entry that holds no key of ours is overwritten when a key is first needed.
        KeyringKey_ = TSecretKey::FromBytes(answer.Secret);
        Known(TStore::Keyring, "");
        break;
      case TKeyringEntry::TAnswer::Missing: Known(TStore::Keyring, ""); break;
      case TKeyringEntry::TAnswer::Failed: Known(TStore::File, answer.Error); break;
    }
  });
}

void TPasswordKeys::Known(TStore store, std::string reason) {
  Store_ = store;
  Reason_ = std::move(reason);
  // A callback may add callbacks or wait again; take the list first.
  std::vector<std::function<void()>> callbacks;
  callbacks.swap(OnKnown_);
  Wake();
  Announce();
  for (const auto& callback : callbacks) callback();
}

void TPasswordKeys::Announce() {
  const std::string line = Description();
  if (line.empty() || line == Announced_) return;
  Announced_ = line;
  if (OnDescription) OnDescription(line);
}

void TPasswordKeys::Settle() {
  Begin();
  WaitUntil([this] { return Store_ != TStore::Unknown; });
}

void TPasswordKeys::WaitUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  Waiting_.push_back(&loop);
  while (!done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  Waiting_.erase(std::find(Waiting_.begin(), Waiting_.end(), &loop));
}

void TPasswordKeys::Wake() {
  for (QEventLoop* loop : Waiting_) loop->quit();
}

const std::optional<TSecretKey>& TPasswordKeys::FileKey() const {
  if (!FileKeyRead_) {
    FileKey_ = ReadKeyFile(KeyFileName_);
    FileKeyRead_ = true;
  }
  return FileKey_;
}

std::optional<std::string> TPasswordKeys::Reveal(std::string_view stored) const {
  if (!TPasswordVault::IsProtected(stored)) return std::string(stored);
  for (const std::optional<TSecretKey>* key : {&KeyringKey_, &FileKey()}) {
    if (!key->has_value()) continue;
    if (std::optional<std::string> password = TPasswordVault::Reveal(stored, **key)) {
      return password;
    }
  }
  return std::nullopt;
}

std::string TPasswordKeys::Protect(std::string_view password) {
  if (password.empty()) return {};
  Settle();
  if (Store_ == TStore::Keyring && !KeyringKey_) {
    // A private key file's key moves into the keyring, so what it protects stays readable.
    const bool fileKeyUsable = FileKey() && platform::IsPrivateRegularFile(KeyFileName_);
    StoreInKeyring(fileKeyUsable ? *FileKey() : TSecretKey::Random());
  }
  if (Store_ == TStore::Keyring) return TPasswordVault::Protect(password, *KeyringKey_);
  return TPasswordVault::Protect(password, MakeFileKey());
}

bool TPasswordKeys::StoreInKeyring(const TSecretKey& key) {
  bool answered = false;
  TKeyringEntry::TAnswer result;
  Keyring_->Write(key.Bytes(), [this, &answered, &result](const TKeyringEntry::TAnswer& answer) {
    result = answer;
    answered = true;
    Wake();
  });
  // The entry answers within its time limit, so these locals outlive the callback.
  WaitUntil([&answered] { return answered; });
  if (result.Outcome == TKeyringEntry::TAnswer::Done) {
    KeyringKey_ = key;
  } else {
    Store_ = TStore::File;
    Reason_ = result.Error;
  }
  Announce();
  return result.Outcome == TKeyringEntry::TAnswer::Done;
}

TSecretKey TPasswordKeys::MakeFileKey() {
  // A key that others could read, or one behind a link, is not kept: a new one replaces it.
  if (FileKey() && platform::IsPrivateRegularFile(KeyFileName_)) return *FileKey();
  const TSecretKey key = TSecretKey::Random();
  if (const std::error_code error = platform::ReplaceFileContents(KeyFileName_, key.Bytes())) {
    throw platform::EIniFileException("Unable to write to " + KeyFileName_, error);
  }
  FileKey_ = key;
  FileKeyRead_ = true;
  return key;
}

void TPasswordKeys::RetireKeyFile() {
  if (Store_ != TStore::Keyring) return;
  platform::RemoveFile(KeyFileName_);
  FileKey_.reset();
  FileKeyRead_ = true;
}
