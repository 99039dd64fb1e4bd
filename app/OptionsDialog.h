#pragma once
// The window's Options: the SOCKS server, the CA file, the timeouts, extra request headers and
// resuming, and the certificates trusted by their fingerprint (which can be forgotten here).

#include <QDialog>
#include <string>

#include "app/TransferOptions.h"
#include "app/TrustedCertificates.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  TOptionsDialog(const TTransferOptions& options, const TTrustedCertificates& trusted,
                 QWidget* parent = nullptr);

  // The values as the dialog holds them now.
  TTransferOptions Options() const;
  const TTrustedCertificates& Trusted() const { return Trusted_; }
  // What keeps the values from being taken (a port that is no port, a header that is no
  // "Name: value" line); empty when they can be.
  std::string Problem() const;
  // OK: takes the values unless Problem() says why not, which the dialog then shows. True when
  // taken.
  bool TryAccept();
  void accept() override;

  // "None", "4", "4A", "5": no SOCKS server, or its level.
  QComboBox* SocksLevel = nullptr;
  QLineEdit* SocksHost = nullptr;
  QLineEdit* SocksPort = nullptr;
  QLineEdit* SocksUser = nullptr;
  QLineEdit* SocksPassword = nullptr;
  QCheckBox* SocksRemoteLookup = nullptr;
  QLineEdit* CaFile = nullptr;
  QPushButton* CaFileButton = nullptr;
  QSpinBox* ConnectTimeout = nullptr;
  QSpinBox* IdleTimeout = nullptr;
  QSpinBox* MaxTime = nullptr;
  QPlainTextEdit* Headers = nullptr;
  QCheckBox* Resume = nullptr;
  QListWidget* TrustedList = nullptr;
  QPushButton* ForgetButton = nullptr;
  QLabel* ProblemLabel = nullptr;

 private:
  void FillTrustedList();
  void LevelChanged();

  TTrustedCertificates Trusted_;
};
