#pragma once
// Internal to the platform layer: which thread's queue each hidden window belongs to.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ThreadQueue.h"
#include "platform/WinTypes.h"

namespace platform::detail {

using SharedProc = std::shared_ptr<std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>>;

class TWindowRegistry {
 public:
  HWND Add(std::shared_ptr<TThreadQueue> queue, SharedProc proc);
  bool Remove(HWND hwnd);
  bool Exists(HWND hwnd);
  SharedProc ProcOf(HWND hwnd);
  std::shared_ptr<TThreadQueue> QueueOf(HWND hwnd);
  bool Post(HWND hwnd, TQueuedMessage m);

 private:
  struct TEntry {
    std::shared_ptr<TThreadQueue> queue;
    SharedProc proc;
  };
  std::mutex Mutex_;
  std::unordered_map<HWND, TEntry> Windows_;
  HWND Next_ = 1;
};

// Shared so that a thread still running at exit (a resolver) keeps the registry alive.
std::shared_ptr<TWindowRegistry> Windows();

}  // namespace platform::detail
