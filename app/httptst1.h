#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "app/TransferActions.h"
#include "app/TransferSink.h"
#include "app/TrustQuestion.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStringListModel;
class QTimer;
class TOptionsDialog;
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
  // Where the time of the last request went, right of the Options button where the bar was;
  // cut to its width, the whole line in its tooltip.
  QLabel* TimingLabel = nullptr;
  // Opens the Options dialog (SOCKS, TLS, timeouts, extra headers).
  QPushButton* OptionsButton = nullptr;

  std::unique_ptr<THttpCli> HttpCli1;

  // What the user chose when the settings could not be written at a close.
  enum class TSaveFailureAnswer { Retry, CloseWithoutSaving, KeepOpen };

  // --- Handlers ---------------------------------------------------------------------------
  // Reads the settings at the first show only, before the window is made, so that the window
  // manager places its frame where the last close left it. The passwords follow once the key's
  // store has answered (see TPasswordKeys); the window does not wait for it.
  void FormShow();
  // Writes the settings; when they cannot be written, asks the user (AskAfterSaveFailure) and
  // returns whether the window may close all the same.
  bool FormClose();
  void Panel1Resize();
  void SetButtonState(bool idle) override;
  void Button1Click();
  void GetToFileBtnClick();
  void PutButtonClick();
  void AbortButtonClick();
  void OptionsButtonClick();
  // The current request (a GetToFile, or a Put) as brindlewick and curl commands, passwords as
  // references to environment variables; put on the clipboard and returned.
  std::string CopyAsCommandLine(bool put);

  bool SettingsLoaded() const { return SettingsLoaded_; }
  TSettings& Settings() { return Settings_; }

  // The standard open-file dialog; returns the chosen path, nothing when cancelled.
  // Replaceable so that tests need no dialog.
  std::function<std::optional<std::string>(const std::string& initialFile)> ChooseFile;
  // The application's standard error display for a failure that leaves a handler.
  std::function<void(const std::string& message)> ShowError;
  // Ends the program; called when the window was closed during a transfer, once it is over.
  std::function<void()> EndProgram;
  // Shows why the settings could not be written at a close and asks whether to try again, to
  // close without saving or to keep the window open. Replaceable so that tests need no dialog.
  std::function<TSaveFailureAnswer(const std::string& message)> AskAfterSaveFailure;

  // Runs the Options dialog; true when its values are to be taken. Replaceable so that tests
  // need no dialog.
  std::function<bool(TOptionsDialog& dialog)> RunOptionsDialog;
  // After a refused certificate: whether to trust exactly it at its site. Replaceable so that
  // tests need no dialog.
  std::function<bool(const TCertificateQuestion& question)> AskTrust;

  // What the Options dialog holds, the trusted certificates and the recent URLs (latest first).
  const TTransferOptions& Options() const { return Options_; }
  const TTrustedCertificates& Trusted() const { return Trusted_; }
  const std::vector<std::string>& RecentUrls() const { return RecentUrls_; }

  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  // The key's store is known: fills in the passwords that needed it (unless the user has typed
  // meanwhile) and says in the log pane which store is used.
  void KeysKnown();
  // Size and position from the settings. Top and Left are the frame's corner, as FormClose
  // stores them; Width and Height the inside's size.
  void PlaceWindow();
  // A saved position on no current screen (a monitor removed) moves onto the primary screen; a
  // size larger than the screen's available area shrinks to it.
  void KeepOnScreen();
  // A window shrunk to the screen's free area shrinks by its frame as well, once it has one.
  void FitFrame();
  // Alt and the letter of a button that is disabled now, which a field would otherwise type.
  bool IsDisabledAccelerator(const QKeyEvent& key) const;
  // Tells in the progress display how an action that did not succeed ended.
  void ShowOutcome(bool succeeded, const char* bytesWord);
  void ShowTiming();
  void ShowTimingText();
  // Runs a handler; a failure that leaves it goes to ShowError.
  void Guarded(const std::function<void()>& handler);
  // Runs a transfer action (true when it succeeded); afterwards ends the program if the window
  // was closed meanwhile.
  void RunAction(const std::function<bool()>& action, const char* bytesWord);
  std::optional<std::string> ShowOpenDialog(const std::string& initialFile);
  void ShowErrorBox(const std::string& message);
  TSaveFailureAnswer ShowSaveFailureBox(const std::string& message);
  TConnectionFields Fields() const;
  // The connection fields and the local file as the transfer actions take them; a login in the
  // proxy field goes to the client as the proxy's credentials.
  TTransferRequest PrepareRequest();
  // After a transfer failed on the server's certificate: shows it and asks whether to trust it
  // at its site. True when it is trusted now.
  bool OfferTrust();
  void RememberUrl(const std::string& url);

  // TTransferSink
  void ClearPanes() override;
  void AppendLog(const std::string& line) override;
  void AppendDocument(const std::string& line) override;
  std::string CurrentLocalFileName() override;
  void ShowProgress(TTransferProgress& progress) override;
  void EndProgress(TTransferProgress& progress) override;
  void ShowResponse(int status, const std::string& reason, const std::string& contentType,
                    std::int64_t length) override;
  void HoldForWriter(platform::TWriteBehind& writer, std::int64_t level) override;
  void AwaitWriter(platform::TWriteBehind& writer) override;
  // Lets a transfer held for its writer go on (Abort, a close, the transfer's end).
  void ReleaseHold();
  void DrawProgress(const TTransferProgress& progress);

  TSettings Settings_;
  TTransferOptions Options_;
  TTrustedCertificates Trusted_;
  std::vector<std::string> RecentUrls_;
  QStringListModel* RecentModel_ = nullptr;
  // The Options dialog has been taken since the settings were read.
  bool OptionsChanged_ = false;
  // What the first show put into the password, URL and proxy fields.
  QString ShownPassword_;
  QString ShownUrl_;
  QString ShownProxy_;
  std::unique_ptr<TTransferActions> Actions_;
  std::unique_ptr<TQtMessagePump> Pump_;
  // Draws figures that came too soon after the last drawing once their turn comes, so a
  // transfer that stalls still shows what it got.
  QTimer* ProgressTimer_ = nullptr;
  const TTransferProgress* PendingProgress_ = nullptr;
  // The running transfer's response as its header gave it ("200 OK, text/plain, 2.0 KiB"); empty
  // before it is in.
  std::string ResponseLine_;
  QString TimingText_;
  // The free area a shrunk window's frame is still to fit into; null when there is none.
  QRect FitArea_;
  Qt::Orientations FitDirections_;
  bool SettingsLoaded_ = false;
  bool InAction_ = false;
  // Abort was asked for during the running action.
  bool AbortRequested_ = false;
  // The settings are being written (a close arriving meanwhile is not handled twice).
  bool Closing_ = false;
  // The window was closed while a transfer ran: the program ends once the transfer is over.
  bool CloseDuringTransfer_ = false;
};
