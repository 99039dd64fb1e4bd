#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace platform {

// An ordered list of lines of text.
class TStringList {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // Appends a line; returns its index (from 0).
  int Add(std::string line);
  void Clear() { Lines_.clear(); }
  int Count() const { return static_cast<int>(Lines_.size()); }

  // Index from 0. operator[] is unchecked; Strings throws std::out_of_range.
  const std::string& operator[](int index) const { return Lines_[static_cast<std::size_t>(index)]; }
  std::string& operator[](int index) { return Lines_[static_cast<std::size_t>(index)]; }
  const std::string& Strings(int index) const { return Lines_.at(static_cast<std::size_t>(index)); }

  const_iterator begin() const { return Lines_.begin(); }
  const_iterator end() const { return Lines_.end(); }

  // Every line followed by "\n" (the Linux line break; the last line ends with one too).
  std::string Text() const;
  // Replaces the list by the lines of text, which may end in CR LF, LF or CR. A break at the very
  // end does not start another line, so Text() and SetText() undo each other.
  void SetText(std::string_view text);
  // Replaces the list by the lines read from the stream's position to its end.
  void LoadFromStream(TStream& stream);

 private:
  std::vector<std::string> Lines_;
};

}  // namespace platform
