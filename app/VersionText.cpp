#include "app/VersionText.h"

#include <sodium.h>

#include <QtGlobal>

#ifndef BRINDLEWICK_VERSION
#define BRINDLEWICK_VERSION "0.1.0"
#endif

std::string VersionText() {
  // The libraries' own answers: the versions loaded at run time, not the headers built against.
  std::string text = "brindlewick " BRINDLEWICK_VERSION "\n";
  text += std::string("Qt ") + qVersion() + "\n";
  text += std::string("libsodium ") + sodium_version_string() + "\n";
  return text;
}
