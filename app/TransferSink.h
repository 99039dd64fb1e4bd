#pragma once

#include <cstdint>
#include <string>

class TTransferProgress;
namespace platform {
class TWriteBehind;
}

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
  // A download written behind (TTransferActions::SetWriteBehind) has more waiting for the disk
  // than it should: the sink stops the transfer's reading, from outside the client's handlers,
  // until the writer's backlog is down to `level`. Without this the backlog just grows.
  virtual void HoldForWriter(platform::TWriteBehind& /*writer*/, std::int64_t /*level*/) {}
  // The transfer is over and its writer still has data to write: the sink may wait for it in a
  // way that keeps the user's input answered. Without this the flush that follows waits.
  virtual void AwaitWriter(platform::TWriteBehind& /*writer*/) {}
};
