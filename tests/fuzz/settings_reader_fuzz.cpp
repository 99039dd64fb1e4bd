// Feeds arbitrary bytes to the profile-file reader as the window's settings file. Besides
// crashes it checks what must hold for any file: every value read is trimmed, free of line
// feeds and no longer than asked; a number reads as the same number twice; and writing one
// value keeps every other value of the file as it read before.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

const std::string& FileName() {
  static const std::string Name = [] {
    // In memory when the system has a tmpfs there: each write is made durable with fsync,
    // which a disk makes cost milliseconds per input.
    const bool Shm = ::access("/dev/shm", W_OK) == 0;
    char Pattern[64];
    std::strcpy(Pattern, Shm ? "/dev/shm/settings-fuzz-XXXXXX" : "/tmp/settings-fuzz-XXXXXX");
    const int Fd = ::mkstemp(Pattern);
    if (Fd >= 0) ::close(Fd);
    std::atexit([] { ::unlink(FileName().c_str()); });
    return std::string(Pattern);
  }();
  return Name;
}

constexpr std::string_view kSections[] = {"Data", "WindowMain", "data", ""};
constexpr std::string_view kKeys[] = {"URL", "ProxyHost", "ProxyPort", "Data", "User",
                                      "Psw", "URLPsw",    "Top",       "Left", "Width"};

// A value cut at its length limit may end in a blank that was inside it.
bool Trimmed(const std::string& V, std::size_t Limit) {
  auto Blank = [](char C) { return C == ' ' || C == '\t'; };
  return V.empty() || (!Blank(V.front()) && (V.size() == Limit || !Blank(V.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  {
    std::ofstream Out(FileName(), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  platform::TIniFile Ini(FileName());
  if (Ini.Load()) return 0;
  std::string Before[std::size(kSections)][std::size(kKeys)];
  for (std::size_t S = 0; S < std::size(kSections); ++S) {
    for (std::size_t K = 0; K < std::size(kKeys); ++K) {
      const std::string V = Ini.ReadString(kSections[S], kKeys[K], "\x01");
      if (V != "\x01") {
        Check(V.size() <= platform::TIniFile::MaxValueLength);
        Check(Trimmed(V, platform::TIniFile::MaxValueLength));
        Check(V.find('\n') == std::string::npos);
      }
      Before[S][K] = V;
      const int N = Ini.ReadInteger(kSections[S], kKeys[K], -7);
      Check(N == Ini.ReadInteger(kSections[S], kKeys[K], -7));
      Check(Ini.ReadString(kSections[S], kKeys[K], "", 5).size() <= 5);
    }
  }
  // One write (section Data, key Psw, a value with a line break inside).
  try {
    Ini.WriteString("Data", "Psw", " new\nvalue ");
  } catch (const platform::EIniFileException&) {
    return 0;  // the file would grow too large
  }
  platform::TIniFile Again(FileName());
  for (std::size_t S = 0; S < std::size(kSections); ++S) {
    for (std::size_t K = 0; K < std::size(kKeys); ++K) {
      const bool Written = (kSections[S] == "Data" || kSections[S] == "data") && kKeys[K] == "Psw";
      const std::string V = Again.ReadString(kSections[S], kKeys[K], "\x01");
      if (Written) {
        Check(V == "newvalue");
      } else {
        Check(V == Before[S][K]);
      }
    }
  }
  return 0;
}
