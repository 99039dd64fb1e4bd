#pragma once
// The target of a command-line download. An existing file is never destroyed by a transfer
// that fails: the data goes to a temporary file beside it, which replaces the file only when
// the transfer succeeded, or is kept as FILE.part; it takes the file's permission bits, and a
// file the user may not write is refused. Pipes, terminals and devices are written
// in place, opened write-only, so that a reader that goes away ends the transfer at once.

#include <cstdint>
#include <string>

#include "platform/Stream.h"
#include "platform/UniqueFd.h"

namespace platform {

class TOutputFile : public TStream {
 public:
  // "-": standard output. Throws EStreamError "Cannot create file <name>. <reason>".
  explicit TOutputFile(const std::string& fileName);
  // Removes a temporary file that was neither committed nor kept.
  ~TOutputFile() override;

  // Not readable. Writes are counted; the first failing one is remembered (WriteError).
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Only tells the position (the bytes written so far), as Size() asks it.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  std::int64_t BytesWritten() const { return Written_; }
  // The system's reason for the first failed write ("No space left on device"), or empty.
  const std::string& WriteError() const { return WriteError_; }
  // True when the data goes to the same file as standard output.
  bool IsStandardOutput() const { return StandardOutput_; }
  // True when the data goes to a temporary file that Commit or KeepPartial must place.
  bool Replaces() const { return !TempName_.empty(); }
  // Where KeepPartial keeps what arrived: FILE.part beside the file (a link's target).
  std::string PartName() const { return FileName_ + ".part"; }

  // The transfer succeeded: the data takes the file's place, and a FILE.part kept by an
  // earlier failure goes. Empty, or the reason it failed.
  std::string Commit();
  // The transfer failed: keeps what arrived as FILE.part (nothing when nothing arrived) and
  // returns that name, or empty when nothing was kept. Written in place: nothing to do.
  std::string KeepPartial();
  // The transfer failed and what arrived is of no use (an error page): removed.
  void Discard();

 private:
  std::string FileName_;
  std::string TempName_;
  TUniqueFd Handle_;
  std::int64_t Written_ = 0;
  std::string WriteError_;
  bool StandardOutput_ = false;
};

// Standard input copied into a temporary file (an upload must state its size up front);
// the file is removed with the object. Throws EStreamError when that fails.
class TSpooledInput {
 public:
  TSpooledInput();
  ~TSpooledInput();
  TSpooledInput(const TSpooledInput&) = delete;
  TSpooledInput& operator=(const TSpooledInput&) = delete;
  const std::string& FileName() const { return FileName_; }

 private:
  std::string FileName_;
};

}  // namespace platform
