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

class WindowRegistry {
 public:
  HWND Add(std::shared_ptr<ThreadQueue> queue, SharedProc proc);
  bool Remove(HWND hwnd);
  bool Exists(HWND hwnd);
  SharedProc ProcOf(HWND hwnd);
  std::shared_ptr<ThreadQueue> QueueOf(HWND hwnd);
  bool Post(HWND hwnd, QueuedMessage m);

 private:
  struct Entry {
    std::shared_ptr<ThreadQueue> queue;
    SharedProc proc;
  };
  std::mutex mutex_;
  std::unordered_map<HWND, Entry> windows_;
  HWND next_ = 1;
};

// Shared so that a thread still running at exit (a resolver) keeps the registry alive.
std::shared_ptr<WindowRegistry> Windows();

}  // namespace platform::detail
