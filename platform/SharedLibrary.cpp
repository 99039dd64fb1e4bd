/*
 * Opens shared libraries at run time through dlopen, looks up their symbols, and finds the running
 * executable's folder through /proc.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>

namespace platform {

std::unique_ptr<TSharedLibrary> TSharedLibrary::Open(const std::string& name, std::string& error) {
  // Never unmapped: a GUI toolkit's exit handlers may still run after we let go of it.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot open " + name;
    return nullptr;
  }
  // The constructor is public for make_unique, but TKey is private, so outside code has to come
  // through Open.
  return std::make_unique<TSharedLibrary>(TKey{}, handle);
}

TSharedLibrary::~TSharedLibrary() {
  ::dlclose(Handle_);
}

void* TSharedLibrary::Symbol(const char* name) const {
  return ::dlsym(Handle_, name);
}

std::string ProgramDirectory() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return std::string();
  const std::string exe(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  // "/opt/app/tool" has its last slash at 8 and gives "/opt/app"; "/tool" gives an empty string.
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace platform
