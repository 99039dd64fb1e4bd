#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A value could not be written to the profile file.
class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& message) : std::runtime_error(message) {}
};

// A profile file: "[Section]" lines opening sections, "key=value" lines inside them.
//
// Section and key names match without regard to letter case; the first matching section and
// the first matching key in it count. Every call goes to the file, so a read sees the last write
// and changes made by others. A missing or unreadable file reads as empty.
//
// Each write replaces the whole file atomically, keeping every line it does not change (comments,
// other sections and keys, CR LF line ends). A new file is created with mode 0600. Line breaks
// in a value are removed before it is written, so a value cannot add keys or sections.
class TIniFile {
 public:
  // Values longer than this are cut when read.
  static constexpr std::size_t MaxValueLength = 2047;

  explicit TIniFile(std::string path) : FileName_(std::move(path)) {}

  const std::string& FileName() const { return FileName_; }

  // The value without surrounding blanks, at most MaxValueLength characters; defaultValue when
  // the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // The value in decimal (optionally signed) or, when it starts with "0x" or "0X", in hexadecimal
  // (up to 0xFFFFFFFF, taken as a 32-bit two's complement); defaultValue when the key is missing
  // or its value is not such a number.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  // Throw EIniFileException "Unable to write to <path>" when the file cannot be written, and
  // std::invalid_argument for a section name holding "]" or a line break, or a key name holding
  // "=" or a line break or starting with "[", ";" or "#".
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  std::string FileName_;
};

}  // namespace platform
