#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// Failure of a stream: a file that cannot be created or opened, a read error, a bad position.
class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};

enum class TSeekOrigin { Beginning, Current, End };

// A sequence of bytes with a current position, read and written from that position.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes; returns the number read, 0 at the end. Throws EStreamError when the
  // underlying device fails.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns the number written. Fewer than count means the write
  // failed (device full, I/O error); the bytes counted are in place.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position and returns the new one. A position before the start throws EStreamError;
  // one past the end is allowed (a later write fills the gap with zeros).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Hands bytes the stream still holds to its device. Throws EStreamError ("Stream write
  // error") when the device refuses them. Nothing to do for a stream that holds nothing back.
  virtual void Flush() {}

  std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Beginning); }
  // The whole length, whatever the position; the position is left where it was.
  std::int64_t Size();

  // Read or write exactly count bytes, or throw EStreamError ("Stream read error",
  // "Stream write error").
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
};

}  // namespace platform
