#pragma once

#include <cstdint>
#include <string>

#include "platform/Stream.h"
#include "platform/UniqueFd.h"

namespace platform {

enum class TFileMode {
  Create,         // create, or truncate an existing file; read and write
  OpenRead,       // an existing file, read only
  OpenReadWrite,  // an existing file, read and write
};

// A stream over a local file. The descriptor is owned and closed with the object.
class TFileStream : public TStream {
 public:
  // Throws EStreamError "Cannot create file <name>" (Create) or "Cannot open file <name>"
  // (the other modes), followed by ". " and the system's reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  const std::string& FileName() const { return FileName_; }

 private:
  std::string FileName_;
  TUniqueFd Handle_;
};

}  // namespace platform
