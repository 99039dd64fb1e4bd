#include "app/VersionText.h"

#include "app/WindowModule.h"
#include "net/TlsWSocket.h"
#include "platform/SharedLibrary.h"

#ifndef BRINDLEWICK_VERSION
#define BRINDLEWICK_VERSION "0.1.0"
#endif

std::string VersionText() {
  std::string text = "brindlewick " BRINDLEWICK_VERSION "\n" + TlsLibraryVersion() + "\n";
  // Qt and libsodium serve the window only; its library knows which ones it runs with.
  std::string error;
  const std::unique_ptr<platform::TSharedLibrary> window = LoadWindowModule(error);
  const auto versions =
      window ? reinterpret_cast<TWindowVersionsEntry>(window->Symbol("BrindlewickWindowVersions"))
             : nullptr;
  if (versions != nullptr)
    text += versions();
  else
    text += "window library not loaded: " + (window ? "no version entry" : error) + "\n";
  return text;
}
