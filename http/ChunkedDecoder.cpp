// Decoding of a chunked body: size line, data, line end, and so on until the chunk of size
// 0, then trailer lines up to an empty one. Line ends may be CR LF or a bare LF.

#include "http/ChunkedDecoder.h"

#include <algorithm>
#include <cstring>

namespace http {

namespace {

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

TChunkedDecoder::TResult TChunkedDecoder::Fail(const std::string& Why) {
  Phase_ = TPhase::Failed;
  Error_ = Why;
  Line_.clear();
  return TResult::Error;
}

bool TChunkedDecoder::TakeSizeLine() {
  std::string_view L(Line_);
  if (!L.empty() && L.back() == '\r') L.remove_suffix(1);
  std::size_t P = 0;
  std::uint64_t Size = 0;
  for (; P < L.size() && HexValue(L[P]) >= 0; ++P) {
    // More than 2^60 bytes is no size a sane server sends, and the sum must not wrap.
    if (Size >> 60 != 0) return false;
    Size = Size * 16 + static_cast<std::uint64_t>(HexValue(L[P]));
  }
  if (P == 0) return false;
  // Only blanks or extensions (";name=value") may follow the digits.
  while (P < L.size() && (L[P] == ' ' || L[P] == '\t')) ++P;
  if (P < L.size() && L[P] != ';') return false;
  Remaining_ = Size;
  Phase_ = Size == 0 ? TPhase::Trailer : TPhase::Data;
  return true;
}

TChunkedDecoder::TResult TChunkedDecoder::Feed(const char* Data, std::size_t Len,
                                               std::string& Payload, std::size_t& Used) {
  std::size_t P = 0;
  while (P < Len) {
    switch (Phase_) {
      case TPhase::Done: Used = P; return TResult::Done;
      case TPhase::Failed: Used = P; return TResult::Error;
      case TPhase::Data: {
        const std::size_t Take =
            static_cast<std::size_t>(std::min<std::uint64_t>(Remaining_, Len - P));
        Payload.append(Data + P, Take);
        P += Take;
        Remaining_ -= Take;
        if (Remaining_ == 0) Phase_ = TPhase::DataEnd;
        break;
      }
      case TPhase::DataEnd: {
        // The data of a chunk is followed by CR LF (or LF) and nothing else.
        const char C = Data[P++];
        if (C == '\n') {
          const bool Bad = !Line_.empty() && Line_ != "\r";
          Line_.clear();
          if (Bad) {
            Used = P;
            return Fail("Malformed chunk: data longer than its size");
          }
          Phase_ = TPhase::Size;
        } else if (C == '\r' && Line_.empty()) {
          Line_.assign(1, '\r');  // not = "\r": GCC 12 warns falsely (-Wrestrict) on that
        } else {
          Used = P;
          return Fail("Malformed chunk: data longer than its size");
        }
        break;
      }
      case TPhase::Size:
      case TPhase::Trailer: {
        const char* Lf = static_cast<const char*>(std::memchr(Data + P, '\n', Len - P));
        const std::size_t End = Lf == nullptr ? Len : static_cast<std::size_t>(Lf - Data);
        const std::size_t Limit = Phase_ == TPhase::Size ? kMaxSizeLine : kMaxTrailer;
        if (Line_.size() + (End - P) > Limit || TrailerBytes_ + (End - P) > kMaxTrailer) {
          Used = End;
          return Fail(Phase_ == TPhase::Size ? "Malformed chunk: size line too long"
                                             : "Malformed chunk: trailer too long");
        }
        Line_.append(Data + P, End - P);
        if (Phase_ == TPhase::Trailer) TrailerBytes_ += End - P + 1;
        P = End;
        if (Lf == nullptr) break;
        ++P;
        if (Phase_ == TPhase::Size) {
          if (!TakeSizeLine()) {
            Used = P;
            return Fail("Malformed chunk size");
          }
        } else if (Line_.empty() || Line_ == "\r") {
          Phase_ = TPhase::Done;
        }
        Line_.clear();
        break;
      }
    }
  }
  Used = P;
  if (Phase_ == TPhase::Done) return TResult::Done;
  if (Phase_ == TPhase::Failed) return TResult::Error;
  return TResult::NeedMore;
}

}  // namespace http
