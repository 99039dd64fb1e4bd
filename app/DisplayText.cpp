#include "app/DisplayText.h"

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, 0 when there is none there
// (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut end).
std::size_t SequenceLength(std::string_view bytes, char32_t& codePoint) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace

QString DisplayText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    std::size_t length = SequenceLength(bytes, codePoint);
    if (length == 0) {
      codePoint = static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    if (codePoint > 0xFFFF) {
      const char32_t units[] = {codePoint};
      text += QString::fromUcs4(units, 1);
    } else {
      text += QChar(static_cast<char16_t>(codePoint));
    }
    bytes.remove_prefix(length);
  }
  return text;
}
