#pragma once
// The system's receive low-water mark while a body of known length comes in: how many bytes
// a connection gathers before it is reported readable. A peer that writes in small pieces then
// wakes the reader once per read-ahead buffer instead of once per piece. Bytes below the mark
// stay unseen, so it is raised only while the body streams (a receive came back full), never
// above what is still due, and back at 1 after a short receive or a quiet spell.

#include <cstdint>

namespace net {

class TReceiveMark {
 public:
  // How often a raised mark looks for a quiet spell: bytes wait at most about twice this.
  static constexpr std::uint32_t kQuietCheckMs = 200;

  // Bytes still due from the system; -1 when nobody knows (the mark is not raised).
  void SetDue(std::int64_t Bytes) { Due_ = Bytes < 0 ? -1 : Bytes; }
  bool Known() const { return Due_ >= 0; }
  std::int64_t Due() const { return Due_; }
  // A receive asked for Asked bytes and got Got (below 0: nothing, an error). Limit caps a
  // raised mark (the read-ahead size; 0 keeps it at 1). Returns the level it should have now.
  std::int32_t Received(std::int32_t Asked, std::int32_t Got, std::int32_t Limit);
  // Whether nothing came since the last call.
  bool Quiet();

  std::int32_t Level() const { return Level_; }
  void SetLevel(std::int32_t Level) { Level_ = Level; }
  // The system would not take it: 1 for the rest of the connection.
  void Refused();
  // The connection is gone, and its mark with it.
  void Clear();

 private:
  std::int64_t Due_ = -1;
  std::int32_t Level_ = 1;
  bool Came_ = false;
  bool Refused_ = false;
};

}  // namespace net
