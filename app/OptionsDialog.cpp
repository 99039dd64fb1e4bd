/*
 * Fills a form from a TTransferOptions and reads the widgets back into a fresh one. Options() and
 * Problem() read the host, port and headers through the same trimming helpers, so the text that is
 * checked is the text that is handed out. OK goes through accept() to TryAccept(), which closes
 * the dialog only when Problem() returns nothing. The certificates are different: Forget changes
 * the dialog's own Trusted_ at once, without waiting for OK, and Trusted() shows the result.
 */
#include "app/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/CommandLineCheck.h"

namespace {

// As the command line takes them: six digits at most.
constexpr int MostSeconds = 999999;

QString ToQString(const std::string& text) {
  return QString::fromStdString(text);
}

// Trims both ends, so a field holding only blanks counts as empty.
std::string Text(const QLineEdit* edit) {
  return edit->text().trimmed().toStdString();
}

// The range must be set before the value: setValue clamps to the current range, and a new spin box
// stops at 99, so 300 would turn into 99. The special text stands in for the minimum, so 0 is
// shown as "none".
QSpinBox* Seconds(QWidget* parent, int value) {
  auto* box = new QSpinBox(parent);
  box->setRange(0, MostSeconds);
  box->setSuffix(QStringLiteral(" s"));
  box->setSpecialValueText(QStringLiteral("none"));
  box->setValue(value);
  return box;
}

// One entry for each line that is not blank, trimmed and in the order typed. "A: 1", an empty line
// and "  B: 2 " give "A: 1" and "B: 2".
std::vector<std::string> HeaderLines(const QPlainTextEdit* edit) {
  std::vector<std::string> lines;
  for (const QString& line : edit->toPlainText().split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines.push_back(trimmed.toStdString());
  }
  return lines;
}

// "Name: value" with a name of token characters, as a request header must be.
bool IsHeaderLine(const std::string& line) {
  // The first colon ends the name, so "Host: example:80" has the name "Host". ":x" has an empty
  // name and "abc" has no colon; both are refused. Nothing after the colon is checked, so "X-Id:"
  // with an empty value passes.
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    // Blanks, control characters and every byte of a non-ASCII UTF-8 character fail the range test
    // below. "X-Id: 7" passes, while "My Id: 7" fails at the blank inside the name.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

// Each group is created, filled from the options and only then connected, so filling it runs none
// of the dialog's slots. The two steps that set enabled states, FillTrustedList() and
// LevelChanged(), are called by hand once the widgets they touch exist.
TOptionsDialog::TOptionsDialog(const TTransferOptions& options, const TTrustedCertificates& trusted,
                               QWidget* parent)
    : QDialog(parent), Trusted_(trusted) {
  setObjectName(QStringLiteral("OptionsDialog"));
  setWindowTitle(QStringLiteral("Options"));

  auto* socks = new QGroupBox(QStringLiteral("SOCKS server"), this);
  auto* socksForm = new QFormLayout(socks);
  SocksLevel = new QComboBox(socks);
  SocksLevel->addItems(
      {QStringLiteral("None"), QStringLiteral("4"), QStringLiteral("4A"), QStringLiteral("5")});
  SocksHost = new QLineEdit(ToQString(options.Socks.Host), socks);
  SocksPort = new QLineEdit(ToQString(options.Socks.Port), socks);
  SocksUser = new QLineEdit(ToQString(options.Socks.User), socks);
  SocksPassword = new QLineEdit(ToQString(options.Socks.Password), socks);
  SocksPassword->setEchoMode(QLineEdit::Password);
  SocksRemoteLookup = new QCheckBox(QStringLiteral("The SOCKS server looks the name up"), socks);
  SocksRemoteLookup->setChecked(options.Socks.RemoteLookup);
  SocksRemoteLookup->setToolTip(
      QStringLiteral("The target's name goes to the SOCKS server (4A, 5), which looks it up; "
                     "for a proxy into a network whose names only it knows."));
  socksForm->addRow(QStringLiteral("&Level"), SocksLevel);
  socksForm->addRow(QStringLiteral("&Host"), SocksHost);
  socksForm->addRow(QStringLiteral("P&ort"), SocksPort);
  socksForm->addRow(QStringLiteral("&User"), SocksUser);
  socksForm->addRow(QStringLiteral("Pass&word"), SocksPassword);
  socksForm->addRow(SocksRemoteLookup);
  // An empty host means no SOCKS server, whatever level is stored with it. A level that matches no
  // item leaves the box on its first one, "None".
  SocksLevel->setCurrentText(options.Socks.Host.empty() ? QStringLiteral("None")
                                                        : ToQString(options.Socks.Level));
  connect(SocksLevel, &QComboBox::currentIndexChanged, this, [this] { LevelChanged(); });

  auto* tls = new QGroupBox(QStringLiteral("TLS"), this);
  auto* tlsForm = new QFormLayout(tls);
  auto* caRow = new QHBoxLayout;
  CaFile = new QLineEdit(ToQString(options.CaFile), tls);
  CaFile->setToolTip(
      QStringLiteral("Certificate authorities (PEM) trusted as well as the system's"));
  CaFileButton = new QPushButton(QStringLiteral("..."), tls);
  caRow->addWidget(CaFile, 1);
  caRow->addWidget(CaFileButton);
  // A row of two widgets gets no buddy by itself: the label's Alt key needs one.
  auto* caLabel = new QLabel(QStringLiteral("&CA file"), tls);
  caLabel->setBuddy(CaFile);
  tlsForm->addRow(caLabel, caRow);
  connect(CaFileButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("CA file"), CaFile->text());
    // Cancelling the file dialog returns an empty name, which must not wipe the path already
    // there.
    if (!file.isEmpty()) CaFile->setText(file);
  });
  TrustedList = new QListWidget(tls);
  TrustedList->setObjectName(QStringLiteral("TrustedList"));
  ForgetButton = new QPushButton(QStringLiteral("&Forget"), tls);
  tlsForm->addRow(QStringLiteral("Trusted certificates"), TrustedList);
  tlsForm->addRow(QString(), ForgetButton);
  connect(ForgetButton, &QPushButton::clicked, this, [this] {
    // A row number is also an index into Entries(), because FillTrustedList() adds the items in
    // that order. With nothing selected the row is -1. The list is filled again after each removal
    // to keep the two in step.
    const int row = TrustedList->currentRow();
    if (row < 0 || row >= static_cast<int>(Trusted_.Entries().size())) return;
    Trusted_.Forget(Trusted_.Entries()[static_cast<std::size_t>(row)].Site);
    FillTrustedList();
  });
  FillTrustedList();

  auto* request = new QGroupBox(QStringLiteral("Request"), this);
  auto* requestForm = new QFormLayout(request);
  ConnectTimeout = Seconds(request, static_cast<int>(options.ConnectTimeout));
  IdleTimeout = Seconds(request, static_cast<int>(options.IdleTimeout));
  MaxTime = Seconds(request, static_cast<int>(options.MaxTime));
  requestForm->addRow(QStringLiteral("Co&nnect timeout"), ConnectTimeout);
  requestForm->addRow(QStringLiteral("I&dle timeout"), IdleTimeout);
  requestForm->addRow(QStringLiteral("&Total time"), MaxTime);
  Headers = new QPlainTextEdit(request);
  Headers->setTabChangesFocus(true);
  QStringList headerLines;
  for (const std::string& line : options.ExtraHeaders) headerLines << ToQString(line);
  // One header a line, the form HeaderLines() splits up again.
  Headers->setPlainText(headerLines.join(QLatin1Char('\n')));
  Headers->setToolTip(
      QStringLiteral("Name: value, one a line, sent with every request; a Host line replaces the "
                     "one made from the URL."));
  requestForm->addRow(QStringLiteral("Extra &headers"), Headers);
  Resume = new QCheckBox(QStringLiteral("&Resume an interrupted download"), request);
  Resume->setChecked(options.Resume);
  Resume->setToolTip(
      QStringLiteral("GetToFile goes on from FILE.part, as the command line's -c does, and keeps "
                     "what arrived of a failed download there."));
  requestForm->addRow(Resume);

  ProblemLabel = new QLabel(this);
  ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
  ProblemLabel->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TOptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TOptionsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(socks);
  layout->addWidget(tls);
  layout->addWidget(request);
  layout->addWidget(ProblemLabel);
  layout->addWidget(buttons);
  // The slot has not run yet, and a level left at "None" changes no index that could trigger it,
  // so the fields get their first enabled state here.
  LevelChanged();
}

// Index 0 is "None". Disabled fields keep their text, so switching to "None" and back loses
// nothing that was typed.
void TOptionsDialog::LevelChanged() {
  const bool on = SocksLevel->currentIndex() > 0;
  for (QWidget* field : std::initializer_list<QWidget*>{SocksHost, SocksPort, SocksUser,
                                                        SocksPassword, SocksRemoteLookup})
    field->setEnabled(on);
  // Levels 4 and 4A send an identifier, no password.
  SocksPassword->setEnabled(on && SocksLevel->currentText() == QStringLiteral("5"));
}

// Items must stay in the order of Entries(), one for each entry, since the Forget button looks the
// entry up by row.
void TOptionsDialog::FillTrustedList() {
  TrustedList->clear();
  for (const TTrustedCertificate& entry : Trusted_.Entries())
    TrustedList->addItem(ToQString(entry.Site + "  " + entry.Sha256));
  ForgetButton->setEnabled(!Trusted_.Entries().empty());
}

// Under "None" the host and level keep the defaults of TTransferOptions, while the port, user,
// password and lookup choice are still taken from their disabled fields.
TTransferOptions TOptionsDialog::Options() const {
  TTransferOptions options;
  if (SocksLevel->currentIndex() > 0) {
    options.Socks.Host = Text(SocksHost);
    options.Socks.Level = SocksLevel->currentText().toStdString();
  }
  // A blank port keeps the default one instead of overwriting it with an empty string.
  if (const std::string port = Text(SocksPort); !port.empty()) options.Socks.Port = port;
  options.Socks.User = Text(SocksUser);
  // Not trimmed, unlike the other fields: a blank at either end may belong to the password.
  options.Socks.Password = SocksPassword->text().toStdString();
  options.Socks.RemoteLookup = SocksRemoteLookup->isChecked();
  options.CaFile = Text(CaFile);
  // The spin boxes hold 0 to MostSeconds, so no negative value reaches these casts.
  options.ConnectTimeout = static_cast<std::uint32_t>(ConnectTimeout->value());
  options.IdleTimeout = static_cast<std::uint32_t>(IdleTimeout->value());
  options.MaxTime = static_cast<std::uint32_t>(MaxTime->value());
  options.ExtraHeaders = HeaderLines(Headers);
  options.Resume = Resume->isChecked();
  return options;
}

// Reports the first problem only, the SOCKS fields before the headers. Under "None" the host and
// port go unchecked, so leftovers in disabled fields cannot block OK.
std::string TOptionsDialog::Problem() const {
  if (SocksLevel->currentIndex() > 0) {
    if (Text(SocksHost).empty()) return "The SOCKS server needs a host, or the level None.";
    if (!IsPortNumber(Text(SocksPort))) return "The SOCKS port must be a number from 1 to 65535.";
  }
  // Blank lines are already dropped here, so they never count as bad headers.
  for (const std::string& line : HeaderLines(Headers)) {
    if (!IsHeaderLine(line)) return "Not a header line (Name: value): '" + line + "'";
  }
  return {};
}

bool TOptionsDialog::TryAccept() {
  const std::string problem = Problem();
  // Set even when there is no problem, which clears the message of an earlier attempt.
  ProblemLabel->setText(ToQString(problem));
  if (!problem.empty()) return false;
  // The base class is named on purpose: a plain accept() would call the override below, which
  // comes back here without end.
  QDialog::accept();
  return true;
}

// Overrides the virtual QDialog slot, so that accepting the dialog passes the check first. The
// result is not needed here: on refusal the dialog simply stays open with the problem shown.
void TOptionsDialog::accept() {
  TryAccept();
}
