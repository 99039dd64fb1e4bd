#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/TransferSink.h"

// The command line's panes: log lines on the error stream, document lines on the output stream,
// and, when the error stream is a terminal, one progress line redrawn in place.
class TConsoleSink : public TTransferSink {
 public:
  // A progress line without a byte for this long says so.
  static constexpr int StalledAfterSeconds = 3;

  TConsoleSink(std::ostream& out, std::ostream& err, bool errIsTerminal, std::string localFile);

  // Quiet: no log lines and no progress; messages (AppendMessage) and document lines still come.
  void SetQuiet(bool quiet) { Quiet_ = quiet; }
  // Response header lines shown as they arrive (ShowHeaderLine) go to the output stream as
  // they are, a blank line between two responses, instead of the log (HEAD's answer).
  void SetHeaderToOut(bool toOut) { HeaderToOut_ = toOut; }
  // The document lines go to the error stream (the document itself is on standard output).
  void SetDocumentToErr(bool toErr) { DocumentToErr_ = toErr; }
  // Control characters in document lines on the output stream are shown escaped (the output
  // is a terminal); on the error stream they always are, as in log lines.
  void SetOutIsTerminal(bool terminal) { OutIsTerminal_ = terminal; }

  void ClearPanes() override {}
  void AppendLog(const std::string& line) override;
  void AppendDocument(const std::string& line) override;
  void SetButtonState(bool) override {}
  std::string CurrentLocalFileName() override { return LocalFile_; }
  void ShowProgress(TTransferProgress& progress) override;
  void EndProgress(TTransferProgress& progress) override;

  // Document lines wait from here on until ReleaseDocument: the command line judges the
  // answer before it says that a document was stored.
  void HoldDocument() { HoldDocument_ = true; }
  // Shows the lines held (show) or drops them, and holds no more.
  void ReleaseDocument(bool show);

  // Line `index` (0: the status line) of a response header, shown as it arrives; the same
  // lines logged again after the transfer ("hdr>...") are then left out.
  void ShowHeaderLine(std::size_t index, const std::string& line);

  // A message of the program itself ("brindlewick: ..."): always shown.
  void AppendMessage(const std::string& line);
  // The line a finished transfer leaves on a terminal: size, time and average rate.
  void ShowSummary(const TTransferProgress& progress, bool uploaded);

  // "1.0 KiB of 2.0 KiB (50%), 1.0 KiB/s, 0:01 elapsed, 0:01 left"; "stalled" in place of the
  // rate once no byte came for StalledAfterSeconds.
  static std::string ProgressText(const TTransferProgress& progress);
  // Bytes that would drive a terminal as \xNN: C0 control characters, DEL, and the C1
  // controls (U+0080 to U+009F; in a line that is not UTF-8, every byte 0x80 to 0x9F, which
  // an 8-bit terminal takes as C1: 0x9B starts a control sequence).
  static std::string EscapeControls(const std::string& line);

 private:
  void EraseProgress();
  void WriteLog(const std::string& line);
  // A line of HEAD's answer on the output stream.
  void WriteOut(const std::string& line);
  // True for a "hdr>" line already shown as it arrived.
  bool ShownLive(const std::string& line);

  std::ostream& Out_;
  std::ostream& Err_;
  bool ErrIsTerminal_;
  std::string LocalFile_;
  bool ProgressShown_ = false;
  bool Quiet_ = false;
  bool HeaderToOut_ = false;
  bool DocumentToErr_ = false;
  bool OutIsTerminal_ = false;
  bool HoldDocument_ = false;
  std::vector<std::string> HeldDocument_;
  // The header lines of the latest response shown as they came, and how many of them the
  // closing lines have repeated so far.
  std::vector<std::string> LiveHeader_;
  std::size_t LiveHeaderRepeated_ = 0;
};
