#pragma once

#include <cstdint>
#include <string>

class TTransferProgress;

// Where the transfer actions report: the window's panes and buttons, or the console.
class TTransferSink {
 public:
  virtual ~TTransferSink() = default;

  // Empties the log pane and the document pane.
  virtual void ClearPanes() = 0;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void AppendDocument(const std::string& line) = 0;
  // True: idle (the actions may start); false: busy (only Abort).
  virtual void SetButtonState(bool idle) = 0;
  // The local file name as it stands now (it may be edited while a transfer runs).
  virtual std::string CurrentLocalFileName() = 0;
  // A transfer moved on; the sink decides how often to show it.
  virtual void ShowProgress(TTransferProgress& progress) = 0;
  // The transfer is over (whatever its outcome).
  virtual void EndProgress(TTransferProgress& progress) = 0;
  // A response header is in: its status, reason, content type and length (-1 unknown). The
  // window shows them while the body arrives; others may ignore them.
  virtual void ShowResponse(int /*status*/, const std::string& /*reason*/,
                            const std::string& /*contentType*/, std::int64_t /*length*/) {}
};
