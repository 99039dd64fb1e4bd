#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<TSharedLibrary> TSharedLibrary::Open(const std::string& name, std::string& error) {
  // Never unmapped: a GUI toolkit's exit handlers may still run after we let go of it.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot open " + name;
    return nullptr;
  }
  return std::make_unique<TSharedLibrary>(TKey{}, handle);
}

TSharedLibrary::~TSharedLibrary() {
  ::dlclose(Handle_);
}

void* TSharedLibrary::Symbol(const char* name) const {
  return ::dlsym(Handle_, name);
}

}  // namespace platform
