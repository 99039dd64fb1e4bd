#pragma once
// The window lives in a library of its own, loaded only when the program opens the window, so
// that the command line never loads the GUI toolkit.

#include <memory>
#include <string>

namespace platform {
class TSharedLibrary;
}

// The entry points the window's library exports (plain C names, looked up by the loader).
extern "C" {
// Runs the window until it is closed; the process's exit status.
int BrindlewickRunWindow(int argc, char** argv);
// "Qt 6.4.2\nlibsodium 1.0.18\n": the versions the window runs with.
const char* BrindlewickWindowVersions();
}

using TRunWindowEntry = int (*)(int argc, char** argv);
using TWindowVersionsEntry = const char* (*)();

// The window's library, found by the program's own place, or empty with the loader's reason
// in `error`.
std::unique_ptr<platform::TSharedLibrary> LoadWindowModule(std::string& error);
