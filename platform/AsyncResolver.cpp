// Asynchronous host lookup: a thread of the bounded lookup pool runs the blocking resolver
// and posts the reply. The caller's buffer is written only on the caller's thread, when the
// reply is taken from the queue, and never once the lookup was cancelled, so a resolver
// thread cannot touch memory that its requester freed. A cancelled lookup that has not
// started is dropped from the pool's queue; one already in the resolver holds only the
// name and the window's number, and its reply is dropped.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/HostEntry.h"
#include "platform/LookupPool.h"
#include "platform/PosixSocketLibrary.h"
#include "platform/ThreadQueue.h"
#include "platform/WindowRegistry.h"

namespace platform {

namespace {

std::atomic<int> g_droppedReplies{0};

struct TPendingLookup {
  char* buffer;
  int length;
};

class TLookupRegistry {
 public:
  HANDLE Add(TPendingLookup p) {
    std::lock_guard lock(Mutex_);
    HANDLE h = Next_++;
    Pending_.emplace(h, p);
    return h;
  }
  bool Cancel(HANDLE h) {
    std::lock_guard lock(Mutex_);
    return Pending_.erase(h) > 0;
  }
  bool Pending(HANDLE h) {
    std::lock_guard lock(Mutex_);
    return Pending_.count(h) > 0;
  }
  // Ends a lookup on its requester's thread; false when it was cancelled. Fill writes the
  // result into the requester's buffer and returns the lookup's error.
  bool Complete(HANDLE h, const std::function<int(char*, int)>& fill, MSG& msg) {
    TPendingLookup p;
    {
      std::lock_guard lock(Mutex_);
      auto it = Pending_.find(h);
      if (it == Pending_.end()) {
        ++g_droppedReplies;
        return false;
      }
      p = it->second;
      Pending_.erase(it);
    }
    const int error = fill(p.buffer, p.length);
    msg.lParam = MakeSelectReply(static_cast<unsigned>(p.length), static_cast<unsigned>(error));
    return true;
  }

 private:
  std::mutex Mutex_;
  std::unordered_map<HANDLE, TPendingLookup> Pending_;
  HANDLE Next_ = 1;
};

std::shared_ptr<TLookupRegistry> Registry() {
  static const std::shared_ptr<TLookupRegistry> registry = std::make_shared<TLookupRegistry>();
  return registry;
}

// Runs Resolve on a pool thread; its result, a function that fills the requester's
// buffer, is called on the requester's thread when the reply is taken from the queue.
HANDLE StartLookup(TPosixSocketLibrary& library, HWND hwnd, UINT message, const char* name,
                   char* buffer, int bufferLength,
                   std::function<std::function<int(char*, int)>(const std::string&)> Resolve) {
  if (name == nullptr || buffer == nullptr || bufferLength <= 0) {
    library.WSASetLastError(WSAEFAULT);
    return 0;
  }
  if (!detail::Windows()->Exists(hwnd)) {
    library.WSASetLastError(WSAEINVAL);
    return 0;
  }
  auto lookups = Registry();
  auto windows = detail::Windows();
  HANDLE handle = lookups->Add(TPendingLookup{buffer, bufferLength});
  std::string host = name;
  const bool queued =
      detail::Lookups().Submit(handle, [lookups, windows, handle, hwnd, message,
                                        host = std::move(host), Resolve = std::move(Resolve)] {
        if (!lookups->Pending(handle)) {
          ++g_droppedReplies;  // cancelled while it waited for a thread
          return;
        }
        auto fill = Resolve(host);
        windows->Post(hwnd, detail::TQueuedMessage{MSG{hwnd, message, handle, 0},
                                                   [lookups, handle, fill](MSG& msg) {
                                                     return lookups->Complete(handle, fill, msg);
                                                   }});
      });
  if (!queued) {
    lookups->Cancel(handle);
    library.WSASetLastError(WSAENOBUFS);
    return 0;
  }
  return handle;
}

}  // namespace

HANDLE TPosixSocketLibrary::WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name,
                                                  char* buffer, int bufferLength) {
  return StartLookup(*this, hwnd, message, name, buffer, bufferLength, [](const std::string& host) {
    auto resolved = std::make_shared<detail::TResolvedHost>(detail::ResolveHost(host));
    return std::function<int(char*, int)>([resolved](char* buffer, int length) {
      if (resolved->error != 0) return resolved->error;
      return detail::FillHostEntry(*resolved, buffer, length) ? 0 : int{WSAENOBUFS};
    });
  });
}

HANDLE TPosixSocketLibrary::WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name,
                                                char* buffer, int bufferLength) {
  return StartLookup(*this, hwnd, message, name, buffer, bufferLength, [](const std::string& host) {
    auto resolved = std::make_shared<detail::TResolvedAddresses>(detail::ResolveAddresses(host));
    return std::function<int(char*, int)>([resolved](char* buffer, int length) {
      if (resolved->error != 0) return resolved->error;
      return detail::FillAddrInfo(*resolved, buffer, length) ? 0 : int{WSAENOBUFS};
    });
  });
}

int TPosixSocketLibrary::DroppedLookupReplies() {
  return g_droppedReplies.load();
}

int TPosixSocketLibrary::WSACancelAsyncRequest(HANDLE request) {
  if (!Registry()->Cancel(request)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (detail::Lookups().Withdraw(request)) ++g_droppedReplies;
  return 0;
}

}  // namespace platform
