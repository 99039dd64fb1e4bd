#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// A value could not be written to the profile file. The message is the profile writer's own
// text; Code() says why, when the reason is known.
class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& message, std::error_code code = {})
      : std::runtime_error(message), Code_(code) {}
  const std::error_code& Code() const { return Code_; }

 private:
  std::error_code Code_;
};

// A profile file: "[Section]" lines opening sections, "key=value" lines inside them.
//
// Section and key names match without regard to letter case; the first matching section and
// the first matching key in it count. The file is read once, at the first read (or by Load), and
// later reads answer from what was read and from this object's own writes. Only a small regular
// file is read: a missing one, one that cannot be read, one that is not a regular file (a device,
// a FIFO) and one larger than MaxFileSize all read as empty.
//
// Each write reads the file afresh, so that changes made by others are kept, and replaces it
// atomically with a private (0600) file, keeping every line it does not change (comments, other
// sections and keys, CR LF line ends). A symbolic link is never written through: the link is
// replaced and its target left alone. Line breaks in a value are removed before it is written, so
// a value cannot add keys or sections.
class TIniFile {
 public:
  // Values longer than this are cut when read, unless the reader asks for more.
  static constexpr std::size_t MaxValueLength = 2047;
  // Larger files are not read.
  static constexpr std::size_t MaxFileSize = 1024 * 1024;

  explicit TIniFile(std::string path) : FileName_(std::move(path)) {}

  const std::string& FileName() const { return FileName_; }

  // Reads the file now. Returns why it could not be read (std::errc::not_supported for what is
  // not a regular file, std::errc::file_too_large past MaxFileSize); a missing file is no error.
  std::error_code Load() const;

  // The value without surrounding blanks, at most maxLength characters; defaultValue when the
  // section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue,
                         std::size_t maxLength = MaxValueLength) const;
  // The value in decimal (optionally signed) or, when it starts with "0x" or "0X", in hexadecimal
  // (up to 0xFFFFFFFF, taken as a 32-bit two's complement); defaultValue when the key is missing
  // or its value is not such a number.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  // Throw EIniFileException "Unable to write to <path>" when the file cannot be written, with the
  // reason as its Code() (std::errc::file_too_large when it is, or would grow, past MaxFileSize;
  // std::errc::not_supported when it is not a regular file), and
  // std::invalid_argument for a section name holding "]" or a line break, or a key name holding
  // "=" or a line break or starting with "[", ";" or "#".
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  std::string FileName_;
  mutable bool Loaded_ = false;
  mutable std::string Contents_;
};

}  // namespace platform
