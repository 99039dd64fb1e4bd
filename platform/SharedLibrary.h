#pragma once
// A shared library opened at run time, so that a program pays for a large library only on the
// path that needs it.

#include <memory>
#include <string>

namespace platform {

class TSharedLibrary {
  struct TKey {};

 public:
  // Opens `name` (found as the program's own libraries are, its run path included). Empty,
  // with the loader's reason in `error`, when it cannot be opened.
  static std::unique_ptr<TSharedLibrary> Open(const std::string& name, std::string& error);
  TSharedLibrary(TKey, void* handle) : Handle_(handle) {}
  ~TSharedLibrary();
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  void* Handle_;
};

// The folder of the running program's executable (empty if it cannot be told).
std::string ProgramDirectory();

}  // namespace platform
