#include "app/WindowModule.h"
#include "platform/SharedLibrary.h"

#ifndef BRINDLE_WINDOW_LIBDIR
#define BRINDLE_WINDOW_LIBDIR "lib/brindlewick"
#endif

std::unique_ptr<platform::TSharedLibrary> LoadWindowModule(std::string& error) {
  // Found by the program's own place, not by a run path: a sanitizer's dlopen looks up run
  // paths as its own library, not as the program. Beside the program in the build; in its
  // private library folder once installed.
  const std::string dir = platform::ProgramDirectory();
  for (const std::string& path : {dir + "/libbrindlewick_window.so",
                                  dir + "/../" BRINDLE_WINDOW_LIBDIR "/libbrindlewick_window.so"}) {
    if (auto window = platform::TSharedLibrary::Open(path, error)) return window;
  }
  return nullptr;
}
