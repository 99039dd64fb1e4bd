// The real file chooser: it answers like the replaced one the other window tests use, and it
// leaves nothing of its own in the settings folder. On its own in this program, so that no other
// test has used Qt's settings before it points them at its own folder.

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>

#include "QtTestMain.h"
#include "app/httptst1.h"
#include "support/PeerTempDir.h"

namespace {

TEST(FileDialog, ChoosesAFileAndWritesNoQtProjectConfIntoTheSettingsFolder) {
  PeerTempDir dir("brindle-dialog");
  const std::filesystem::path config = dir.MakeDir("config");
  // Where Qt's own settings (QtProject.conf) would go.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::string chosen = dir.Write("report.txt", "r").string();

  THttpTestForm form(TSettings(config.string(), nullptr));
  form.show();
  form.URLEdit->setText("http://h/up/old.bin");
  bool answered = false;
  QTimer::singleShot(0, &form, [&form, &chosen, &answered] {
    auto* dialog = form.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(chosen));
    static_cast<QDialog*>(dialog)->accept();
    answered = true;
  });
  form.Button1Click();
  EXPECT_TRUE(answered);
  EXPECT_EQ(form.DataEdit->text().toStdString(), chosen);
  EXPECT_EQ(form.URLEdit->text().toStdString(), "http://h/up/report.txt");
  form.close();

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"brindlewick"});
}

}  // namespace
