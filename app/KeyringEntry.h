#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QObject;

// One secret in the user's keyring: the freedesktop Secret Service, reached over D-Bus through
// QtKeychain (gnome-keyring, KeePassXC, KWallet's Secret Service, ...). The entry is labelled
// Service and carries the attributes server=Service and user=Key.
//
// Every request is asynchronous and is answered exactly once, on the thread's Qt event loop:
// by the keyring, or with a failure when it has not answered within the time limit (a session bus
// that never replies, an unlock prompt nobody answers). A late answer is dropped. Nothing blocks.
class TKeyringEntry {
 public:
  static constexpr std::string_view Service = "brindlewick";
  static constexpr std::string_view Key = "password-key";
  static constexpr std::chrono::milliseconds DefaultTimeLimit{10000};

  struct TAnswer {
    enum TOutcome {
      Done,     // read (Secret holds it), written or removed
      Missing,  // the keyring answered: no such entry
      Failed,   // no keyring, or it refused or did not answer; Error says why
    } Outcome = Failed;
    std::string Secret;
    std::string Error;
  };
  using TDone = std::function<void(const TAnswer&)>;

  explicit TKeyringEntry(std::chrono::milliseconds timeLimit = DefaultTimeLimit);
  virtual ~TKeyringEntry();
  TKeyringEntry(const TKeyringEntry&) = delete;
  TKeyringEntry& operator=(const TKeyringEntry&) = delete;

  std::chrono::milliseconds TimeLimit() const { return TimeLimit_; }

  // `done` is not called once the entry is destroyed. Virtual so that a test can play a keyring
  // that behaves as a real one may (one that must prompt to store, with nobody to prompt).
  virtual void Read(TDone done);
  virtual void Write(std::string_view secret, TDone done);
  virtual void Remove(TDone done);

 private:
  std::chrono::milliseconds TimeLimit_;
  // Owns the connections to the jobs and the timers, so that none outlives the entry.
  std::unique_ptr<QObject> Context_;
};
