#pragma once

#include <iosfwd>
#include <string>

#include "app/TransferSink.h"

// The command line's panes: log lines on the error stream, document lines on the output stream,
// and, when the error stream is a terminal, one progress line redrawn in place.
class TConsoleSink : public TTransferSink {
 public:
  TConsoleSink(std::ostream& out, std::ostream& err, bool errIsTerminal, std::string localFile);

  void ClearPanes() override {}
  void AppendLog(const std::string& line) override;
  void AppendDocument(const std::string& line) override;
  void SetButtonState(bool) override {}
  std::string CurrentLocalFileName() override { return LocalFile_; }
  void ShowProgress(TTransferProgress& progress) override;
  void EndProgress(TTransferProgress& progress) override;

 private:
  void EraseProgress();

  std::ostream& Out_;
  std::ostream& Err_;
  bool ErrIsTerminal_;
  std::string LocalFile_;
  bool ProgressShown_ = false;
};
