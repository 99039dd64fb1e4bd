#include "app/WindowModule.h"

#include <sodium.h>

#include <QApplication>
#include <string>

#include "app/Settings.h"
#include "app/httptst1.h"

extern "C" int BrindlewickRunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  THttpTestForm form(TSettings::ForUser());
  form.show();
  return app.exec();
}

extern "C" const char* BrindlewickWindowVersions() {
  // The libraries' own answers: the versions loaded at run time, not the headers built against.
  static const std::string text =
      std::string("Qt ") + qVersion() + "\nlibsodium " + sodium_version_string() + "\n";
  return text.c_str();
}
