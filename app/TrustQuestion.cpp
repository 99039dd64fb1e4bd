/*
 * Words the question about a refused certificate and puts it to the user in a message box that
 * blocks until it is answered. Nothing is stored here, so the caller has to act on a true result.
 */
#include "app/TrustQuestion.h"

#include <QMessageBox>
#include <QPushButton>

std::string CertificateQuestionText(const TCertificateQuestion& question) {
  std::string text = "The certificate of '" + question.Site + "' was refused: " + question.Reason +
                     "\n\nSubject: " + question.Subject + "\nIssuer: " + question.Issuer +
                     "\nExpires: " + question.NotAfter + "\nSHA-256: " + question.Sha256 + "\n\n";
  if (!question.TrustedBefore.empty())
    text += "This is not the certificate trusted there before (SHA-256 " + question.TrustedBefore +
            "): the server may have changed it, or someone else may be answering.\n\n";
  text += "Trust exactly this certificate at '" + question.Site +
          "' from now on? Compare its fingerprint with the one the server's owner gives you.";
  return text;
}

bool AskToTrustCertificate(QWidget* parent, const TCertificateQuestion& question) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Untrusted certificate"),
                  QString::fromStdString(CertificateQuestionText(question)), QMessageBox::NoButton,
                  parent);
  QPushButton* trust =
      box.addButton(QStringLiteral("&Trust this certificate"), QMessageBox::AcceptRole);
  QPushButton* refuse = box.addButton(QMessageBox::Cancel);
  // Enter, Escape and closing the box all lead to Cancel; trusting takes a deliberate choice of
  // the other button.
  box.setDefaultButton(refuse);
  box.setEscapeButton(refuse);
  box.exec();
  // Compared by button, because exec's return value is not a standard button code once custom
  // buttons are added.
  return box.clickedButton() == trust;
}
