#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "app/TransferActions.h"
#include "app/TransferSink.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class THttpCli;
class TQtMessagePump;

// The program's one window: URL, local file, proxy and credentials in a band at the top, the
// exchange's log below it and the result in the document pane at the bottom.
class THttpTestForm : public QWidget, private TTransferSink {
  Q_OBJECT

 public:
  // Design size, before the settings are applied.
  static constexpr int DesignWidth = 472;
  static constexpr int DesignHeight = 450;

  // The program passes TSettings::ForUser().
  explicit THttpTestForm(TSettings settings, QWidget* parent = nullptr);
  ~THttpTestForm() override;

  // --- Controls (named as the program's documentation names them) --------------------------
  QFrame* Panel1 = nullptr;
  QLineEdit* URLEdit = nullptr;
  QPushButton* PostButton = nullptr;
  QPushButton* Button1 = nullptr;
  QLineEdit* DataEdit = nullptr;
  QPushButton* AbortButton = nullptr;
  QLineEdit* ProxyHostEdit = nullptr;
  QLineEdit* ProxyPortEdit = nullptr;
  QLineEdit* UserName = nullptr;
  QLineEdit* Password = nullptr;
  QPushButton* GetToFileBtn = nullptr;
  QPlainTextEdit* DisplayMemo = nullptr;
  QSplitter* Splitter1 = nullptr;
  QPlainTextEdit* DocumentMemo = nullptr;
  // The progress of a running transfer, in the band's free area.
  QProgressBar* ProgressBar = nullptr;
  QLabel* ProgressLabel = nullptr;

  std::unique_ptr<THttpCli> HttpCli1;

  // --- Handlers ---------------------------------------------------------------------------
  // Reads the settings at the first show only. The passwords follow once the key's store has
  // answered (see TPasswordKeys); the window does not wait for it.
  void FormShow();
  // Writes the settings; false (after showing the error) when they could not be written.
  bool FormClose();
  void Panel1Resize();
  void SetButtonState(bool idle) override;
  void Button1Click();
  void GetToFileBtnClick();
  void PutButtonClick();
  void AbortButtonClick();

  bool SettingsLoaded() const { return SettingsLoaded_; }
  TSettings& Settings() { return Settings_; }

  // The standard open-file dialog; returns the chosen path, nothing when cancelled.
  // Replaceable so that tests need no dialog.
  std::function<std::optional<std::string>(const std::string& initialFile)> ChooseFile;
  // The application's standard error display for a failure that leaves a handler.
  std::function<void(const std::string& message)> ShowError;
  // Ends the program; called when the window was closed during a transfer, once it is over.
  std::function<void()> EndProgram;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  // The key's store is known: fills in the passwords that needed it (unless the user has typed
  // meanwhile) and says in the log pane which store is used.
  void KeysKnown();
  // A saved position on no current screen (a monitor removed) moves onto the primary screen.
  void KeepOnScreen();
  // Tells in the progress display how an action that did not succeed ended.
  void ShowOutcome(bool succeeded, const char* bytesWord);
  // Runs a handler; a failure that leaves it goes to ShowError.
  void Guarded(const std::function<void()>& handler);
  // Runs a transfer action (true when it succeeded); afterwards ends the program if the window
  // was closed meanwhile.
  void RunAction(const std::function<bool()>& action, const char* bytesWord);
  std::optional<std::string> ShowOpenDialog(const std::string& initialFile);
  void ShowErrorBox(const std::string& message);
  TConnectionFields Fields() const;
  // The connection fields and the local file as the transfer actions take them.
  TTransferRequest RequestFromFields() const;

  // TTransferSink
  void ClearPanes() override;
  void AppendLog(const std::string& line) override;
  void AppendDocument(const std::string& line) override;
  std::string CurrentLocalFileName() override;
  void ShowProgress(TTransferProgress& progress) override;
  void EndProgress(TTransferProgress& progress) override;
  void DrawProgress(const TTransferProgress& progress);

  TSettings Settings_;
  // What the first show put into the password and URL fields.
  QString ShownPassword_;
  QString ShownUrl_;
  std::unique_ptr<TTransferActions> Actions_;
  std::unique_ptr<TQtMessagePump> Pump_;
  // Draws figures that came too soon after the last drawing once their turn comes, so a
  // transfer that stalls still shows what it got.
  QTimer* ProgressTimer_ = nullptr;
  const TTransferProgress* PendingProgress_ = nullptr;
  bool SettingsLoaded_ = false;
  bool InAction_ = false;
  // Abort was asked for during the running action.
  bool AbortRequested_ = false;
  // The settings are being written (a close arriving meanwhile is not handled twice).
  bool Closing_ = false;
  // The window was closed while a transfer ran: the program ends once the transfer is over.
  bool CloseDuringTransfer_ = false;
};
