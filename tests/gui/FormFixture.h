#pragma once
// A window on its own settings folder, with the dialogs replaced by recorders.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/httptst1.h"
#include "http/HttpProt.h"
#include "support/PeerTempDir.h"

inline std::vector<std::string> PaneLines(const QPlainTextEdit* pane) {
  std::vector<std::string> lines;
  const QStringList parts = pane->toPlainText().split(QLatin1Char('\n'));
  for (const QString& part : parts) lines.push_back(part.toStdString());
  return lines;
}

class FormFixture : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-form"};
  std::filesystem::path ConfigDir = Dir.Path() / "config";
  std::unique_ptr<THttpTestForm> Form;
  std::vector<std::string> Errors;
  // Why the settings could not be written at each close that failed, and the answers the user
  // gives, in turn (keep the window open once they run out).
  std::vector<std::string> SaveFailures;
  std::vector<THttpTestForm::TSaveFailureAnswer> SaveFailureAnswers;
  std::function<void()> BeforeSaveFailureAnswer;
  int EndProgramCalls = 0;
  // What the replaced open-file dialog answers (nothing: cancelled), and what it was given.
  std::optional<std::string> DialogAnswer;
  std::vector<std::string> DialogInitialFiles;

  // The keyring each window asks; none by default, so that the key file is the store (the
  // keyring's own tests run a keyring of their own).
  std::function<std::unique_ptr<TKeyringEntry>()> Keyring = [] { return nullptr; };

  void SetUp() override { MakeForm(); }

  void MakeForm() {
    Form = std::make_unique<THttpTestForm>(TSettings(ConfigDir.string(), Keyring()));
    Form->ShowError = [this](const std::string& message) { Errors.push_back(message); };
    Form->EndProgram = [this] { ++EndProgramCalls; };
    Form->AskAfterSaveFailure = [this](const std::string& message) {
      SaveFailures.push_back(message);
      if (BeforeSaveFailureAnswer) BeforeSaveFailureAnswer();
      if (SaveFailureAnswers.empty()) return THttpTestForm::TSaveFailureAnswer::KeepOpen;
      const auto answer = SaveFailureAnswers.front();
      SaveFailureAnswers.erase(SaveFailureAnswers.begin());
      return answer;
    };
    Form->ChooseFile = [this](const std::string& initial) {
      DialogInitialFiles.push_back(initial);
      return DialogAnswer;
    };
  }

  void WriteSettings(const std::string& text) { Dir.Write("config/brindlewick", text); }
  std::string SettingsText() const { return PeerReadFile(ConfigDir / "brindlewick"); }

  std::vector<std::string> Log() const { return PaneLines(Form->DisplayMemo); }
  std::vector<std::string> Document() const { return PaneLines(Form->DocumentMemo); }

  // Runs `act` (a click on a button) once the client reports the first body bytes, from Qt's
  // event queue, as a user's click would arrive while the transfer waits.
  void OnFirstBodyData(std::function<void()> act) {
    auto previous = Form->HttpCli1->OnDocData;
    auto done = std::make_shared<bool>(false);
    Form->HttpCli1->OnDocData = [previous, done, act](THttpCli* sender, const void* data,
                                                      std::int32_t length) {
      if (previous) previous(sender, data, length);
      if (*done) return;
      *done = true;
      QTimer::singleShot(0, act);
    };
  }

  bool Idle() const {
    return Form->GetToFileBtn->isEnabled() && Form->PostButton->isEnabled() &&
           !Form->AbortButton->isEnabled();
  }
};
