#include "app/WindowModule.h"
#include "platform/SharedLibrary.h"

std::unique_ptr<platform::TSharedLibrary> LoadWindowModule(std::string& error) {
  // Found through the program's run path: beside it in the build, in its private library
  // folder once installed.
  return platform::TSharedLibrary::Open("libbrindlewick_window.so", error);
}
