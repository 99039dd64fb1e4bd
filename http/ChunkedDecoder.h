#pragma once
// Internal to the HTTP client: decodes a body sent with "Transfer-Encoding: chunked" as it
// arrives, in pieces of any size, without holding more than one size or trailer line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

class TChunkedDecoder {
 public:
  enum class TResult { NeedMore, Done, Error };

  // Longest chunk-size line (extensions included) and most trailer bytes accepted.
  static constexpr std::size_t kMaxSizeLine = 4096;
  static constexpr std::size_t kMaxTrailer = 64 * 1024;

  void Reset() { *this = TChunkedDecoder(); }

  // Decodes Len bytes of Data, appending the payload they hold to Payload. Used gets the
  // count of bytes consumed: all of them unless the body ended (Done) or was found
  // malformed (Error) in the middle. Once Done or Error, further calls change nothing.
  TResult Feed(const char* Data, std::size_t Len, std::string& Payload, std::size_t& Used);

  bool Finished() const { return Phase_ == TPhase::Done; }
  // Why the body was found malformed.
  const std::string& Error() const { return Error_; }

 private:
  enum class TPhase { Size, Data, DataEnd, Trailer, Done, Failed };

  TResult Fail(const std::string& Why);
  // One complete size line (without its line end); false when it is malformed.
  bool TakeSizeLine();

  TPhase Phase_ = TPhase::Size;
  std::string Line_;
  std::uint64_t Remaining_ = 0;
  std::size_t TrailerBytes_ = 0;
  std::string Error_;
};

}  // namespace http
