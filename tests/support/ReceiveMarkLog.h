#pragma once
// Records the receive low-water marks a socket is given through a scripted socket library:
// each level, the bytes taken from the system by then, and whether a receive had just been
// made (if not, a quiet spell or the owner set it).

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/ScriptedSocketLibrary.h"

namespace support {

struct ReceiveMarkLog {
  std::int64_t FromSystem = 0;
  bool JustReceived = false;
  std::vector<int> Levels;
  std::vector<std::int64_t> TakenAt;
  std::vector<bool> AfterReceive;

  // Takes over the library's receive and option hooks; the log must outlive the library's use.
  void Watch(ScriptedSocketLibrary& Library) {
    Library.Recv = [this, &Library](platform::SOCKET s, char* buf, int len, int flags) {
      const int n = Library.RealRecv(s, buf, len, flags);
      if (n > 0) FromSystem += n;
      JustReceived = true;
      return n;
    };
    Library.SetSockOpt = [this, &Library](platform::SOCKET s, int level, int name,
                                          const char* value, int len) {
      if (level == SOL_SOCKET && name == SO_RCVLOWAT && len == sizeof(int)) {
        int mark = 0;
        std::memcpy(&mark, value, sizeof mark);
        Levels.push_back(mark);
        TakenAt.push_back(FromSystem);
        AfterReceive.push_back(JustReceived);
        JustReceived = false;
      }
      return Library.RealSetSockOpt(s, level, name, value, len);
    };
  }
  // Forgets the marks recorded so far (the byte count goes on).
  void ForgetLevels() {
    Levels.clear();
    TakenAt.clear();
    AfterReceive.clear();
  }
  bool Raised(int Level) const {
    return std::find(Levels.begin(), Levels.end(), Level) != Levels.end();
  }
  // The first mark above what was still to come of a stream of Total bytes (1 is always
  // allowed); -1 when there is none.
  int FirstAbove(std::int64_t Total) const {
    for (std::size_t i = 0; i < Levels.size(); ++i) {
      if (Levels[i] > std::max<std::int64_t>(1, Total - TakenAt[i])) return static_cast<int>(i);
    }
    return -1;
  }
  // The last bytes were reported by the receive that brought them, not by a quiet spell.
  bool EndedOnItsOwn() const {
    return !Levels.empty() && Levels.back() == 1 && AfterReceive.back();
  }
};

}  // namespace support
