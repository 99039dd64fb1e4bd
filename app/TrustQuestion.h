#pragma once
// The question after a server's certificate was refused: what the certificate is, and whether
// to trust exactly it at that host and port from now on.

#include <string>

class QWidget;

struct TCertificateQuestion {
  std::string Site;    // "host:port"
  std::string Reason;  // why it was refused
  std::string Subject;
  std::string Issuer;
  std::string NotAfter;
  std::string Sha256;
  // The fingerprint trusted at the site before (another certificate); empty when none was.
  std::string TrustedBefore;
};

// The question as the dialog shows it.
std::string CertificateQuestionText(const TCertificateQuestion& question);

// Asks in a message box; true when the user chose to trust the certificate. The safe answer
// (not to trust it) is the default.
bool AskToTrustCertificate(QWidget* parent, const TCertificateQuestion& question);
