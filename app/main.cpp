#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/WindowModule.h"
#include "platform/InterruptWatch.h"
#include "platform/SharedLibrary.h"

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // With a sub-command the program runs headless: no display, no settings, no GUI toolkit.
  if (argc > 1) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A password typed on the command line leaves the process list as soon as it can.
    HideCommandLineSecrets(argc, argv);
    const int status = RunCommandLine(args, std::cout, std::cerr, platform::IsTerminal(2));
    std::cout.flush();
    std::cerr.flush();
    // Aborted by a signal: end by it, so that a shell loop around the program stops too.
    if (status > 128) platform::ExitBySignal(status - 128);
    return status;
  }
  // Qt would abort without a display; say what works instead.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::cerr << "brindlewick: no display for the window; without one use 'brindlewick get URL "
                 "[FILE]' or 'brindlewick put URL FILE' (see 'brindlewick --help')\n";
    return CliUsage;
  }
  std::string error;
  const std::unique_ptr<platform::TSharedLibrary> window = LoadWindowModule(error);
  const auto run =
      window ? reinterpret_cast<TRunWindowEntry>(window->Symbol("BrindlewickRunWindow")) : nullptr;
  if (run == nullptr) {
    std::cerr << "brindlewick: cannot load the window: " << (window ? "no entry point" : error)
              << "\n";
    return EXIT_FAILURE;
  }
  return run(argc, argv);
}
