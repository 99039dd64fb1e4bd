// Feeds arbitrary bytes to the chunked-body decoder, cut into pieces as the network would
// (the first byte chooses the cuts). Besides crashes it checks what must hold for any
// input: the verdict and the payload do not depend on how the bytes were cut, bytes are
// consumed only up to the end of the body, and the payload is never longer than the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/ChunkedDecoder.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct Outcome {
  http::TChunkedDecoder::TResult Result = http::TChunkedDecoder::TResult::NeedMore;
  std::string Payload;
  std::size_t Consumed = 0;
};

Outcome Decode(std::string_view Body, unsigned Seed, bool Whole) {
  http::TChunkedDecoder Decoder;
  Outcome Out;
  std::size_t Pos = 0;
  for (unsigned Step = Seed; Pos < Body.size(); Step = Step * 73 + 41) {
    const std::size_t N =
        Whole ? Body.size() : std::min<std::size_t>(1 + (Step >> 3) % 32, Body.size() - Pos);
    std::size_t Used = 0;
    Out.Result = Decoder.Feed(Body.data() + Pos, N, Out.Payload, Used);
    Check(Used <= N);
    Out.Consumed += Used;
    if (Out.Result != http::TChunkedDecoder::TResult::NeedMore) {
      Check(Decoder.Finished() == (Out.Result == http::TChunkedDecoder::TResult::Done));
      Check(Out.Result == http::TChunkedDecoder::TResult::Done || !Decoder.Error().empty());
      // Further bytes change nothing once it has ended.
      std::string More;
      std::size_t MoreUsed = 0;
      Check(Decoder.Feed("0\r\n\r\n", 5, More, MoreUsed) == Out.Result);
      Check(More.empty());
      return Out;
    }
    Check(Used == N);
    Pos += N;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  const std::string_view Body(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const Outcome Whole = Decode(Body, 0, true);
  const Outcome Cut = Decode(Body, Data[0], false);
  Check(Whole.Payload.size() <= Body.size());
  Check(Whole.Result == Cut.Result);
  if (Whole.Result == http::TChunkedDecoder::TResult::Done) {
    Check(Whole.Payload == Cut.Payload);
    Check(Whole.Consumed == Cut.Consumed);
  } else if (Whole.Result == http::TChunkedDecoder::TResult::NeedMore) {
    Check(Whole.Payload == Cut.Payload);
  }
  return 0;
}
