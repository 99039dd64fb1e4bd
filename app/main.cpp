#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/httptst1.h"
#include "platform/InterruptWatch.h"

int main(int argc, char** argv) {
  // With a sub-command the program runs headless: no display, no settings.
  if (argc > 1) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunCommandLine(args, std::cout, std::cerr, platform::IsTerminal(2));
  }
  QApplication app(argc, argv);
  THttpTestForm form(TSettings::ForUser());
  form.show();
  return app.exec();
}
