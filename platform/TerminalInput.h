#pragma once
// Asking the user at the controlling terminal.

#include <optional>
#include <string>

namespace platform {

// Shows `prompt` on the controlling terminal and reads one line there with echo switched
// off (the terminal's settings come back afterwards). Empty when the process has no
// controlling terminal, or the terminal closed before a line came. A signal that would end
// or stop the program while it waits (Ctrl-C, Ctrl-Z, SIGTERM, a hang-up) first gives the
// terminal its echo back, then takes its course.
std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt);

}  // namespace platform
