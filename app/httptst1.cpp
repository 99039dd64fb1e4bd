#include "app/httptst1.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStringListModel>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <exception>
#include <memory>

#include "app/CommandLineText.h"
#include "app/CommandLineWriteOut.h"
#include "app/DisplayText.h"
#include "app/OptionsDialog.h"
#include "app/QtMessagePump.h"
#include "app/TransferActions.h"
#include "app/TransferOptions.h"
#include "app/TransferProgress.h"
#include "app/UrlPassword.h"
#include "http/HttpProt.h"
#include "platform/WriteBehind.h"

namespace {

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

QString ToQString(const std::string& text) {
  return QString::fromStdString(text);
}

// Two short lines fit the band's free area.
QString ProgressText(const TTransferProgress& progress) {
  return ToQString(progress.AmountText() + "\n" + progress.RateText());
}

// Qt's file dialog keeps its state (history, last folder) in a QtProject.conf of its own in the
// settings folder. The program stores nothing beyond its own files, so the dialog's state is
// pointed at a place where no file can be made, and lives only as long as the program.
void KeepDialogStateInMemory() {
  static const bool done = [] {
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
    return true;
  }();
  (void)done;
}

// The first local file among dropped data; empty when there is none.
std::string DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile().toStdString();
  }
  return {};
}

}  // namespace

THttpTestForm::THttpTestForm(TSettings settings, QWidget* parent)
    : QWidget(parent), HttpCli1(std::make_unique<THttpCli>()), Settings_(std::move(settings)) {
  ShowError = [this](const std::string& message) { ShowErrorBox(message); };
  AskAfterSaveFailure = [this](const std::string& message) { return ShowSaveFailureBox(message); };
  ChooseFile = [this](const std::string& initialFile) { return ShowOpenDialog(initialFile); };
  EndProgram = [] { QCoreApplication::quit(); };
  RunOptionsDialog = [](TOptionsDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  AskTrust = [this](const TCertificateQuestion& question) {
    return AskToTrustCertificate(this, question);
  };
  CreateControls();
  RecentModel_ = new QStringListModel(this);
  auto* completer = new QCompleter(RecentModel_, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  URLEdit->setCompleter(completer);
  setAcceptDrops(true);
  DataEdit->setAcceptDrops(true);
  ProgressTimer_ = new QTimer(this);
  ProgressTimer_->setSingleShot(true);
  connect(ProgressTimer_, &QTimer::timeout, this, [this] {
    if (PendingProgress_ != nullptr && PendingProgress_->Running()) DrawProgress(*PendingProgress_);
  });
  Actions_ = std::make_unique<TTransferActions>(*HttpCli1, static_cast<TTransferSink&>(*this));
  // A disk that holds its writers back must not hold the window back.
  Actions_->SetWriteBehind(true);
  Pump_ = std::make_unique<TQtMessagePump>([this](const std::string& message) {
    if (ShowError) ShowError(message);
  });

  connect(PostButton, &QPushButton::clicked, this, [this] { PutButtonClick(); });
  connect(GetToFileBtn, &QPushButton::clicked, this, [this] { GetToFileBtnClick(); });
  connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(OptionsButton, &QPushButton::clicked, this, [this] { OptionsButtonClick(); });
  // The band's context menu, and the same with the keyboard anywhere in the window.
  const struct {
    const char* text;
    QKeySequence keys;
    std::function<void()> run;
  } actions[] = {
      {"&Options...", QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { OptionsButtonClick(); }},
      {"Copy GetToFile as &command line", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
       [this] { CopyAsCommandLine(false); }},
      {"Copy Put as command &line", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U),
       [this] { CopyAsCommandLine(true); }},
  };
  for (const auto& a : actions) {
    auto* action = new QAction(QString::fromLatin1(a.text), this);
    action->setShortcut(a.keys);
    connect(action, &QAction::triggered, this, a.run);
    addAction(action);
    Panel1->addAction(action);
  }
  Panel1->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Enter in the URL or local file field acts as a dialog's default button would: GetToFile.
  for (QLineEdit* edit : {URLEdit, DataEdit}) {
    connect(edit, &QLineEdit::returnPressed, GetToFileBtn, &QPushButton::click);
  }
  for (QLineEdit* edit : {URLEdit, DataEdit, ProxyHostEdit, ProxyPortEdit, UserName, Password}) {
    edit->installEventFilter(this);
  }
}

THttpTestForm::~THttpTestForm() {
  // The actions unhook themselves from the client, so they go first.
  Actions_.reset();
  Pump_.reset();
  HttpCli1.reset();
}

void THttpTestForm::setVisible(bool visible) {
  // A window placed once it is made is placed by its inside: it would move up by its title bar
  // at every run, since the frame's corner is what is saved.
  if (visible) FormShow();
  QWidget::setVisible(visible);
}

void THttpTestForm::FormShow() {
  if (SettingsLoaded_) return;
  SettingsLoaded_ = true;

  const std::string refused = Settings_.Load();
  PlaceWindow();

  const TConnectionFields fields = Settings_.ReadFields();
  URLEdit->setText(ToQString(fields.URL));
  ProxyHostEdit->setText(ToQString(fields.ProxyHost));
  ProxyPortEdit->setText(ToQString(fields.ProxyPort));
  DataEdit->setText(ToQString(fields.Data));
  UserName->setText(ToQString(fields.User));
  Password->setText(ToQString(fields.Password));
  ShownUrl_ = URLEdit->text();
  ShownProxy_ = ProxyHostEdit->text();
  ShownPassword_ = Password->text();
  Options_ = Settings_.ReadOptions();
  Trusted_ = Settings_.ReadTrustedCertificates();
  RecentUrls_ = Settings_.ReadRecentUrls();
  QStringList recent;
  for (const std::string& url : RecentUrls_) recent << ToQString(url);
  RecentModel_->setStringList(recent);

  if (!refused.empty()) AppendLog(refused);
  Settings_.Keys().OnDescription = [this](const std::string& line) { AppendLog(line); };
  Settings_.Keys().Begin([this] { KeysKnown(); });
}

void THttpTestForm::KeysKnown() {
  const TConnectionFields fields = Settings_.ReadFields();
  if (URLEdit->text() == ShownUrl_) URLEdit->setText(ToQString(fields.URL));
  if (ProxyHostEdit->text() == ShownProxy_) ProxyHostEdit->setText(ToQString(fields.ProxyHost));
  if (Password->text() == ShownPassword_) Password->setText(ToQString(fields.Password));
  // The protected values of the Options needed the key as well.
  if (!OptionsChanged_) Options_ = Settings_.ReadOptions();
}

bool THttpTestForm::FormClose() {
  for (;;) {
    try {
      // A password still waiting for its key is filled in before the fields are taken.
      Settings_.Keys().Settle();
      // The frame's corner, where the next run places the frame, and the inside's size. The
      // window system's own answer: the widget learns of a frame only when it is moved.
      const QPoint corner = windowHandle() != nullptr ? windowHandle()->framePosition() : pos();
      Settings_.WriteBounds(corner.x(), corner.y(), width(), height());
      // Before the fields: writing them retires a key file that protects nothing more.
      Settings_.WriteOptions(Options_);
      Settings_.WriteFields(Fields());
      Settings_.WriteRecentUrls(RecentUrls_);
      Settings_.WriteTrustedCertificates(Trusted_);
      return true;
    } catch (const std::exception& e) {
      const TSaveFailureAnswer answer =
          AskAfterSaveFailure ? AskAfterSaveFailure(e.what()) : TSaveFailureAnswer::KeepOpen;
      if (answer != TSaveFailureAnswer::Retry) {
        return answer == TSaveFailureAnswer::CloseWithoutSaving;
      }
    }
  }
}

TConnectionFields THttpTestForm::Fields() const {
  TConnectionFields fields;
  fields.URL = Text(URLEdit);
  fields.ProxyHost = Text(ProxyHostEdit);
  fields.ProxyPort = Text(ProxyPortEdit);
  fields.Data = Text(DataEdit);
  fields.User = Text(UserName);
  fields.Password = Text(Password);
  return fields;
}

void THttpTestForm::SetButtonState(bool idle) {
  GetToFileBtn->setEnabled(idle);
  PostButton->setEnabled(idle);
  AbortButton->setEnabled(!idle);
}

void THttpTestForm::Button1Click() {
  Guarded([this] {
    const std::optional<std::string> chosen = ChooseFile(Text(DataEdit));
    if (!chosen) return;
    DataEdit->setText(ToQString(*chosen));

    const std::size_t pathSeparator = chosen->find_last_of("/\\");
    const std::string baseName =
        pathSeparator == std::string::npos ? *chosen : chosen->substr(pathSeparator + 1);
    const std::string url = Text(URLEdit);
    const std::size_t urlSeparator = url.find_last_of("/\\");
    URLEdit->setText(ToQString(
        urlSeparator == std::string::npos ? baseName : url.substr(0, urlSeparator + 1) + baseName));
  });
}

TTransferRequest THttpTestForm::PrepareRequest() {
  // The actions copy these into the client in each one's own order.
  const TConnectionFields fields = Fields();
  // A login typed into the proxy field ("user:password@host") is sent to the proxy as its
  // credentials, and stays out of the proxy's name, which the log shows.
  const TUrlLogin proxy = SplitUrlLogin(fields.ProxyHost);
  HttpCli1->SetProxyUsername(proxy.User);
  HttpCli1->SetProxyPassword(proxy.Password);
  TTransferRequest request;
  request.URL = fields.URL;
  request.LocalFile = fields.Data;
  request.ProxyHost = proxy.Url;
  request.ProxyPort = fields.ProxyPort;
  request.User = fields.User;
  request.Password = fields.Password;
  ApplyTransferOptions(*HttpCli1, Options_);
  request.RouteLog = TransferOptionLines(Options_, fields.URL);
  request.Resume = Options_.Resume;
  request.TrustedSite = TTrustedCertificates::SiteOfUrl(fields.URL);
  if (const auto sha256 =
          Trusted_.Find(request.TrustedSite.substr(0, request.TrustedSite.rfind(':')),
                        request.TrustedSite.substr(request.TrustedSite.rfind(':') + 1)))
    request.TrustedSha256 = *sha256;
  else
    request.TrustedSite.clear();
  return request;
}

void THttpTestForm::GetToFileBtnClick() {
  RunAction([this] { return Actions_->GetToFile(PrepareRequest()); }, "kept");
}

void THttpTestForm::PutButtonClick() {
  RunAction([this] { return Actions_->Put(PrepareRequest()); }, "sent");
}

void THttpTestForm::OptionsButtonClick() {
  Guarded([this] {
    // A password still waiting for its key is filled in before the values are shown.
    Settings_.Keys().Settle();
    if (!OptionsChanged_) Options_ = Settings_.ReadOptions();
    TOptionsDialog dialog(Options_, Trusted_, this);
    if (!RunOptionsDialog || !RunOptionsDialog(dialog)) return;
    Options_ = dialog.Options();
    Trusted_ = dialog.Trusted();
    OptionsChanged_ = true;
  });
}

std::string THttpTestForm::CopyAsCommandLine(bool put) {
  // A password still waiting for its key is filled in before the fields are taken.
  Settings_.Keys().Settle();
  if (!OptionsChanged_) Options_ = Settings_.ReadOptions();
  const TConnectionFields fields = Fields();
  TCommandRequest request;
  request.Put = put;
  request.Url = fields.URL;
  request.LocalFile = fields.Data;
  request.ProxyHost = fields.ProxyHost;
  request.ProxyPort = fields.ProxyPort;
  request.User = fields.User;
  request.Password = fields.Password;
  request.Options = Options_;
  const TCommandLines lines = ComposeCommandLines(request);
  std::string text;
  std::string variables;
  for (const std::string& variable : lines.Variables)
    variables += (variables.empty() ? "" : ", ") + variable;
  if (!variables.empty()) text += "# Set " + variables + " to the password first.\n";
  const std::string site = TTrustedCertificates::SiteOfUrl(fields.URL);
  if (!site.empty() &&
      Trusted_.Find(site.substr(0, site.rfind(':')), site.substr(site.rfind(':') + 1)))
    text += "# The certificate trusted at '" + site +
            "' by its fingerprint is not trusted by these commands.\n";
  text += lines.Brindlewick + "\n" + lines.Curl + "\n";
  QGuiApplication::clipboard()->setText(ToQString(text));
  AppendLog(std::string("Copied the ") + (put ? "Put" : "GetToFile") +
            " request to the clipboard as brindlewick and curl commands" +
            (variables.empty() ? "" : "; they read the passwords from " + variables));
  return text;
}

bool THttpTestForm::OfferTrust() {
  if (Actions_->LastError() != TlsErrorCertificate || !AskTrust) return false;
  const TTlsInfo& certificate = HttpCli1->TlsPeerCertificate();
  const std::string site =
      TTrustedCertificates::SiteName(HttpCli1->ServerHost(), HttpCli1->ServerPort());
  if (certificate.Sha256.empty() || site.empty()) return false;
  TCertificateQuestion question{
      site,
      HttpCli1->ReasonPhrase(),
      certificate.Subject,
      certificate.Issuer,
      certificate.NotAfter,
      certificate.Sha256,
      Trusted_.Find(HttpCli1->ServerHost(), HttpCli1->ServerPort()).value_or("")};
  if (!AskTrust(question)) {
    AppendLog("The certificate of '" + site + "' was not trusted");
    return false;
  }
  if (!Trusted_.Trust(HttpCli1->ServerHost(), HttpCli1->ServerPort(), certificate.Sha256))
    return false;
  AppendLog("Trusting the certificate with SHA-256 fingerprint " + certificate.Sha256 + " at '" +
            site + "' from now on; trying again");
  return true;
}

void THttpTestForm::RememberUrl(const std::string& url) {
  if (url.empty()) return;
  std::erase(RecentUrls_, url);
  RecentUrls_.insert(RecentUrls_.begin(), url);
  if (RecentUrls_.size() > TSettings::RecentUrlCount) RecentUrls_.resize(TSettings::RecentUrlCount);
  QStringList recent;
  for (const std::string& entry : RecentUrls_) recent << ToQString(entry);
  RecentModel_->setStringList(recent);
}

void THttpTestForm::AbortButtonClick() {
  if (InAction_) AbortRequested_ = true;
  ReleaseHold();
  Guarded([this] { Actions_->Abort(); });
}

void THttpTestForm::RunAction(const std::function<bool()>& action, const char* bytesWord) {
  // The buttons keep a second action from starting inside the first; a click that slipped
  // through (a queued event) is refused here rather than by the client.
  if (InAction_) return;
  InAction_ = true;
  AbortRequested_ = false;
  // Nothing of an earlier transfer stays on show.
  ProgressLabel->clear();
  TimingText_.clear();
  ShowTimingText();
  ResponseLine_.clear();
  // A password still waiting for its key is filled in before the fields are taken.
  Settings_.Keys().Settle();
  RememberUrl(Text(URLEdit));
  Guarded([this, &action, bytesWord] {
    const std::uint32_t ran = Actions_->RequestsRun();
    bool succeeded = action();
    // A certificate the user trusts now is used at once.
    if (!succeeded && !AbortRequested_ && !CloseDuringTransfer_ && OfferTrust())
      succeeded = action();
    ShowOutcome(succeeded, bytesWord);
    if (Actions_->RequestsRun() != ran) ShowTiming();
  });
  InAction_ = false;
  if (CloseDuringTransfer_ && EndProgram) EndProgram();
}

void THttpTestForm::ShowOutcome(bool succeeded, const char* bytesWord) {
  if (succeeded) return;
  const std::string bytes =
      TTransferProgress::FormatBytes(static_cast<double>(Actions_->Progress().Bytes()));
  ProgressLabel->setText(ToQString(std::string(AbortRequested_ ? "aborted" : "failed") + "\n" +
                                   bytes + " " + bytesWord));
}

void THttpTestForm::ShowTiming() {
  // Where the time of the request went, under how it ended; the command line's Timing line.
  const THttpTiming& t = HttpCli1->Timing();
  // A request that never reached the network has nothing to tell.
  if (t.LookupDone < 0 && t.Connected < 0) return;
  const std::int64_t moved =
      HttpCli1->RequestKind() == rqPut ? HttpCli1->BytesSent() : HttpCli1->BytesReceived();
  TimingText_ = ToQString(TimingLine(t, moved));
  ShowTimingText();
}

void THttpTestForm::ShowTimingText() {
  // Two lines of progress fill the label above; the timing line has the bar's place, free once
  // the request has ended.
  TimingLabel->setToolTip(TimingText_);
  TimingLabel->setText(
      TimingLabel->fontMetrics().elidedText(TimingText_, Qt::ElideRight, TimingLabel->width()));
}

void THttpTestForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    if (ShowError) ShowError(e.what());
  }
}

std::optional<std::string> THttpTestForm::ShowOpenDialog(const std::string& initialFile) {
  KeepDialogStateInMemory();
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A download may name a file that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!initialFile.empty()) dialog.selectFile(ToQString(initialFile));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

void THttpTestForm::ShowErrorBox(const std::string& message) {
  QMessageBox::critical(this, windowTitle(), ToQString(message));
}

THttpTestForm::TSaveFailureAnswer THttpTestForm::ShowSaveFailureBox(const std::string& message) {
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQString(message),
                  QMessageBox::Retry | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setInformativeText(
      QStringLiteral("The window's size, position and fields were not saved. Close without "
                     "saving, or keep the window open, mend the file and retry."));
  box.button(QMessageBox::Discard)->setText(QStringLiteral("Close &without saving"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("&Keep open"));
  box.setDefaultButton(QMessageBox::Retry);
  box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  if (box.clickedButton() == box.button(QMessageBox::Retry)) return TSaveFailureAnswer::Retry;
  if (box.clickedButton() == box.button(QMessageBox::Discard)) {
    return TSaveFailureAnswer::CloseWithoutSaving;
  }
  return TSaveFailureAnswer::KeepOpen;
}

void THttpTestForm::closeEvent(QCloseEvent* event) {
  // Writing may wait for the keyring; a second close meanwhile is the same close.
  if (Closing_) {
    event->ignore();
    return;
  }
  Closing_ = true;
  const bool written = FormClose();
  Closing_ = false;
  if (!written) {
    event->ignore();
    return;
  }
  event->accept();
  if (InAction_) {
    // The program ends once the aborted transfer has returned.
    CloseDuringTransfer_ = true;
    AbortRequested_ = true;
    ReleaseHold();
    Actions_->Abort();
  }
}

void THttpTestForm::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void THttpTestForm::dropEvent(QDropEvent* event) {
  const std::string file = DroppedFile(event->mimeData());
  if (file.empty()) return;
  DataEdit->setText(ToQString(file));
  event->acceptProposedAction();
}

bool THttpTestForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) Panel1Resize();
  // A file dropped on the File field names the file, not the text of its URL.
  if (watched == DataEdit &&
      (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop)) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (!DroppedFile(drop->mimeData()).empty()) {
      if (event->type() == QEvent::Drop)
        dropEvent(drop);
      else
        drop->acceptProposedAction();
      return true;
    }
  }
  // The shortcut of a disabled button does nothing, and the field with the focus must not take
  // the key as text instead.
  if (event->type() == QEvent::KeyPress && IsDisabledAccelerator(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool THttpTestForm::IsDisabledAccelerator(const QKeyEvent& key) const {
  if (!key.modifiers().testFlag(Qt::AltModifier)) return false;
  const QKeySequence pressed(key.keyCombination());
  for (const QAbstractButton* button : Panel1->findChildren<QAbstractButton*>()) {
    if (!button->isEnabled() && !button->shortcut().isEmpty() &&
        button->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
      return true;
    }
  }
  return false;
}

// --- The panes ----------------------------------------------------------------------------

void THttpTestForm::ClearPanes() {
  DisplayMemo->clear();
  DocumentMemo->clear();
}

void THttpTestForm::AppendLog(const std::string& line) {
  DisplayMemo->appendPlainText(DisplayText(line));
}

void THttpTestForm::AppendDocument(const std::string& line) {
  DocumentMemo->appendPlainText(DisplayText(line));
}

std::string THttpTestForm::CurrentLocalFileName() {
  return Text(DataEdit);
}

void THttpTestForm::ShowProgress(TTransferProgress& progress) {
  Pump_->OfferQtTurn();
  if (progress.DueForUpdate()) {
    DrawProgress(progress);
  } else if (!ProgressTimer_->isActive()) {
    PendingProgress_ = &progress;
    ProgressTimer_->start(TTransferProgress::UpdateInterval);
  }
}

void THttpTestForm::HoldForWriter(platform::TWriteBehind& writer, std::int64_t level) {
  if (Pump_->Holding()) return;
  // The writer's thread releases the hold through Qt's loop: a posted event, which also wakes
  // the loop the hold waits in. The writer ends before this window can.
  if (writer.NotifyWhenBelow(level, [this] {
        QMetaObject::invokeMethod(
            this, [this] { ReleaseHold(); }, Qt::QueuedConnection);
      }))
    Pump_->Hold();
}

void THttpTestForm::AwaitWriter(platform::TWriteBehind& writer) {
  // The request is over: a hold still asked for is of no use now.
  ReleaseHold();
  auto drained = std::make_shared<std::atomic<bool>>(false);
  if (!writer.NotifyWhenBelow(0, [this, drained] {
        drained->store(true);
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);  // wakes the loop below
      }))
    return;
  while (!drained->load())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void THttpTestForm::ReleaseHold() {
  if (Pump_) Pump_->Release();
}

void THttpTestForm::DrawProgress(const TTransferProgress& progress) {
  const int percent = progress.Percent();
  if (percent < 0) {
    ProgressBar->setRange(0, 0);  // moving to and fro: total unknown
  } else {
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(percent);
  }
  ProgressBar->show();
  // Once the header is in, what it said comes first; the amount and the rate share a line.
  // The server's words are shown as the log shows them (bytes that are no UTF-8 as Latin-1).
  ProgressLabel->setText(ResponseLine_.empty() ? ProgressText(progress)
                                               : DisplayText(ResponseLine_) + QLatin1Char('\n') +
                                                     ToQString(progress.Text()));
  ProgressLabel->setToolTip(ProgressLabel->text());
}

void THttpTestForm::ShowResponse(int status, const std::string& reason,
                                 const std::string& contentType, std::int64_t length) {
  ResponseLine_ = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  if (!contentType.empty()) ResponseLine_ += ", " + contentType;
  if (length >= 0)
    ResponseLine_ += ", " + TTransferProgress::FormatBytes(static_cast<double>(length));
}

void THttpTestForm::EndProgress(TTransferProgress& progress) {
  ProgressTimer_->stop();
  PendingProgress_ = nullptr;
  ProgressBar->hide();
  ProgressLabel->setText(progress.Bytes() > 0 ? ProgressText(progress) : QString());
}
