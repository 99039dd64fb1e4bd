#pragma once
// What `--version` prints: the program's version and those of the libraries it runs with.

#include <string>

// One line per component, the program first ("brindlewick 0.1.0\nQt 6.4.2\n...").
std::string VersionText();
