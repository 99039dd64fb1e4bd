/*
 * Decodes bytes one character at a time, so an invalid byte affects only itself and decoding
 * resumes at the next.
 */
#include "app/DisplayText.h"

#include "app/Utf8Text.h"

QString DisplayText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    std::size_t length = Utf8SequenceLength(bytes, codePoint);
    if (length == 0) {
      codePoint = static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    // Such a character needs two UTF-16 units, more than one QChar holds.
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
