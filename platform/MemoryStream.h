#pragma once

#include <cstdint>
#include <vector>

#include "platform/Stream.h"

namespace platform {

// A stream held in memory that grows as it is written.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // The bytes from the start; valid until the next write, SetSize or Clear.
  const char* Data() const { return Bytes_.data(); }
  char* Data() { return Bytes_.data(); }
  // Empties the stream, frees its memory and rewinds it.
  void Clear();
  // Cuts or extends (with zeros) the contents; a position past the new end moves to it.
  void SetSize(std::int64_t size);

 private:
  std::vector<char> Bytes_;
  std::int64_t Position_ = 0;
};

}  // namespace platform
