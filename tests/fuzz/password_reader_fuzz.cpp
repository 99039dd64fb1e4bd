// Feeds arbitrary bytes to the reader of stored passwords. Besides crashes it checks what
// must hold for any stored value: a value without the protected prefix reads as itself; a
// protected value that opens under one key does not open under another; and the input,
// taken as a password, comes back from its protected form (also when that form is cut or
// altered it never opens to something else).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/PasswordVault.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

const TSecretKey& KeyA() {
  static const TSecretKey Key = *TSecretKey::FromBytes(std::string(TSecretKey::Size, 'a'));
  return Key;
}
const TSecretKey& KeyB() {
  static const TSecretKey Key = *TSecretKey::FromBytes(std::string(TSecretKey::Size, 'b'));
  return Key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const auto A = TPasswordVault::Reveal(Input, KeyA());
  const auto B = TPasswordVault::Reveal(Input, KeyB());
  if (!TPasswordVault::IsProtected(Input)) {
    Check(A && *A == Input && B && *B == Input);
  } else {
    Check(!(A && B));  // no value opens under two keys
  }
  Check(TSecretKey::FromBytes(Input).has_value() == (Size == TSecretKey::Size));

  // Round trip, then the protected form altered at a place the input chooses.
  const std::string Stored = TPasswordVault::Protect(Input, KeyA());
  if (Input.empty()) {
    Check(Stored.empty());
    return 0;
  }
  Check(TPasswordVault::IsProtected(Stored));
  const auto Back = TPasswordVault::Reveal(Stored, KeyA());
  Check(Back && *Back == Input);
  Check(!TPasswordVault::Reveal(Stored, KeyB()));
  std::string Altered = Stored;
  const std::size_t At =
      TPasswordVault::Prefix.size() + Data[0] % (Stored.size() - TPasswordVault::Prefix.size());
  Altered[At] = Altered[At] == 'A' ? 'B' : 'A';
  const auto Opened = TPasswordVault::Reveal(Altered, KeyA());
  Check(!Opened || *Opened == Input);
  const auto Cut = TPasswordVault::Reveal(std::string_view(Stored).substr(0, At), KeyA());
  Check(!Cut);
  return 0;
}
