#include "app/ConsoleSink.h"

#include <ostream>

#include "app/TransferProgress.h"

namespace {
// Back to the start of the line and clear it.
constexpr const char* EraseLine = "\r\x1b[K";
}  // namespace

TConsoleSink::TConsoleSink(std::ostream& out, std::ostream& err, bool errIsTerminal,
                           std::string localFile)
    : Out_(out), Err_(err), ErrIsTerminal_(errIsTerminal), LocalFile_(std::move(localFile)) {}

void TConsoleSink::AppendLog(const std::string& line) {
  EraseProgress();
  Err_ << line << '\n';
  Err_.flush();
}

void TConsoleSink::AppendDocument(const std::string& line) {
  EraseProgress();
  Out_ << line << '\n';
}

void TConsoleSink::ShowProgress(TTransferProgress& progress) {
  if (!ErrIsTerminal_ || !progress.DueForUpdate()) return;
  Err_ << EraseLine << progress.Text();
  Err_.flush();
  ProgressShown_ = true;
}

void TConsoleSink::EndProgress(TTransferProgress&) {
  EraseProgress();
}

void TConsoleSink::EraseProgress() {
  if (!ProgressShown_) return;
  Err_ << EraseLine;
  Err_.flush();
  ProgressShown_ = false;
}
