// Asynchronous host lookup: one detached thread per lookup runs the blocking resolver and
// posts the reply. The caller's buffer is written only on the caller's thread, when the
// reply is taken from the queue, and never once the lookup was cancelled, so a resolver
// thread cannot touch memory that its requester freed. A thread still blocked in the
// system resolver holds only shared state of its own and does not keep the program alive.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/HostEntry.h"
#include "platform/PosixSocketLibrary.h"
#include "platform/ThreadQueue.h"
#include "platform/WindowRegistry.h"

namespace platform {

namespace {

std::atomic<int> g_droppedReplies{0};

struct PendingLookup {
  char* buffer;
  int length;
};

class LookupRegistry {
 public:
  HANDLE Add(PendingLookup p) {
    std::lock_guard lock(mutex_);
    HANDLE h = next_++;
    pending_.emplace(h, p);
    return h;
  }
  bool Cancel(HANDLE h) {
    std::lock_guard lock(mutex_);
    return pending_.erase(h) > 0;
  }
  // Ends a lookup on its requester's thread; false when it was cancelled.
  bool Complete(HANDLE h, const detail::ResolvedHost& host, MSG& msg) {
    PendingLookup p;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(h);
      if (it == pending_.end()) {
        ++g_droppedReplies;
        return false;
      }
      p = it->second;
      pending_.erase(it);
    }
    int error = host.error;
    if (error == 0 && !detail::FillHostEntry(host, p.buffer, p.length)) error = WSAENOBUFS;
    msg.lParam = MakeSelectReply(static_cast<unsigned>(p.length), static_cast<unsigned>(error));
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<HANDLE, PendingLookup> pending_;
  HANDLE next_ = 1;
};

std::shared_ptr<LookupRegistry> Lookups() {
  static const std::shared_ptr<LookupRegistry> registry = std::make_shared<LookupRegistry>();
  return registry;
}

}  // namespace

HANDLE PosixSocketLibrary::WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name,
                                                 char* buffer, int bufferLength) {
  if (name == nullptr || buffer == nullptr || bufferLength <= 0) {
    WSASetLastError(WSAEFAULT);
    return 0;
  }
  if (!detail::Windows()->Exists(hwnd)) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  auto lookups = Lookups();
  auto windows = detail::Windows();
  HANDLE handle = lookups->Add(PendingLookup{buffer, bufferLength});
  std::string host = name;
  try {
    std::thread([lookups, windows, handle, hwnd, message, host = std::move(host)] {
      auto resolved = std::make_shared<detail::ResolvedHost>(detail::ResolveHost(host));
      windows->Post(hwnd, detail::QueuedMessage{MSG{hwnd, message, handle, 0},
                                                [lookups, handle, resolved](MSG& msg) {
                                                  return lookups->Complete(handle, *resolved, msg);
                                                }});
    }).detach();
  } catch (const std::system_error&) {
    lookups->Cancel(handle);
    WSASetLastError(WSAENOBUFS);
    return 0;
  }
  return handle;
}

int PosixSocketLibrary::DroppedLookupReplies() {
  return g_droppedReplies.load();
}

int PosixSocketLibrary::WSACancelAsyncRequest(HANDLE request) {
  if (!Lookups()->Cancel(request)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return 0;
}

}  // namespace platform
