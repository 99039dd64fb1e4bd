#pragma once
// The threads that run blocking host lookups. Their number is bounded: a lookup that hangs
// in the system resolver holds one of them, and further lookups wait their turn instead of
// each getting a thread, so repeated aborts against a hanging resolver cannot pile threads up.

#include <netdb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// At most this many lookups run at once.
inline constexpr int kLookupThreads = 4;

// The blocking resolver the lookups call, with getaddrinfo's signature. Tests put a
// stand-in here; returns the one it replaces.
using BlockingResolver = int (*)(const char* node, const char* service, const addrinfo* hints,
                                 addrinfo** res);
BlockingResolver SetBlockingResolver(BlockingResolver resolver);

// Threads the lookup pool has now.
int LookupThreadCount();

namespace detail {

BlockingResolver CurrentBlockingResolver();

class TLookupPool {
 public:
  // Runs `job` on a pool thread once one is free; jobs run in the order they were queued.
  // False when there is no thread and none can be made.
  bool Submit(std::uint64_t key, std::function<void()> job);
  // Drops a job that has not started; false when it has started or is unknown.
  bool Withdraw(std::uint64_t key);
  int Threads();

 private:
  struct TJob {
    std::uint64_t key;
    std::function<void()> run;
  };
  // Shared with the threads, which are detached: one blocked in the system resolver at exit
  // must neither hold the program up nor outlive what it uses.
  struct TState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<TJob> jobs;
    int threads = 0;
    int idle = 0;
  };
  static void Work(std::shared_ptr<TState> state);

  std::shared_ptr<TState> State_ = std::make_shared<TState>();
};

// The process's pool.
TLookupPool& Lookups();

}  // namespace detail
}  // namespace platform
