/*
 * Converts between UTF-8 and two single-byte code pages and measures UTF-8 text in characters.
 * Each byte maps to exactly one code point: Latin-1 maps a byte to the same value, and
 * Windows-1252 uses the table for 0x80..0x9F. FromUtf8 inverts this by searching all 256 bytes, so
 * a round trip through both directions gives back the original bytes.
 */
#include "codepage.h"

namespace codepage {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined stand for
// the C1 controls of the same value, as Windows converts them, so that
// every byte survives a round trip.
constexpr uint16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t CodePointOf(uint8_t byte, Single page) {
  // Outside 0x80..0x9F, both pages map a byte to the code point of the same value.
  if (page == Single::kWindows1252 && byte >= 0x80 && byte < 0xA0) return kHigh1252[byte - 0x80];
  return byte;
}

}  // namespace

// Example: point 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(uint32_t point, std::string* text) {
  if (point < 0x80) {
    *text += static_cast<char>(point);
  } else if (point < 0x800) {
    *text += static_cast<char>(0xC0 | (point >> 6));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *text += static_cast<char>(0xE0 | (point >> 12));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (point >> 18));
    *text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool NextCodePoint(const std::string& text, size_t* pos, uint32_t* point) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(*pos);
  // The caller must keep *pos below text.size(), because the lead byte is read unchecked. For
  // example, lead 0xC3 shifted right by 5 is 6, which gives length 2.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || *pos + length > text.size()) return false;
  // The mask keeps the lead byte's payload bits. For lead 0xC3, the mask is 0x7F>>2 = 0x1F, giving
  // 3; adding continuation 0xA9 gives (3<<6)|0x29 = 0xE9.
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*pos + i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(*pos + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no UTF-8.
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Example: 0xC0 0x80 decodes to 0, which is below kLeast[2] = 0x80 and so is rejected as
  // overlong.
  if (value < kLeast[length] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) return false;
  *pos += length;
  *point = value;
  return true;
}

bool IsUtf8(const std::string& text) {
  uint32_t point;
  for (size_t pos = 0; pos < text.size();) {
    if (!NextCodePoint(text, &pos, &point)) return false;
  }
  return true;
}

std::string ToUtf8(const std::string& bytes, Single page) {
  std::string text;
  for (char c : bytes) AppendUtf8(CodePointOf(static_cast<uint8_t>(c), page), &text);
  return text;
}

bool FromUtf8(const std::string& text, Single page, std::string* bytes) {
  std::string result;
  uint32_t point;
  for (size_t pos = 0; pos < text.size();) {
    if (!NextCodePoint(text, &pos, &point)) return false;
    int found = -1;
    // The search keeps the first byte whose code point matches.
    for (int byte = 0; byte < 256 && found < 0; ++byte) {
      if (CodePointOf(static_cast<uint8_t>(byte), page) == point) found = byte;
    }
    // A code point that no byte maps to makes the call return false, and *bytes is left untouched
    // because it is assigned only on success.
    if (found < 0) return false;
    result += static_cast<char>(found);
  }
  *bytes = result;
  return true;
}

size_t Width(const std::string& utf8) {
  size_t width = 0;
  // Only continuation bytes (10xxxxxx) are skipped, so the two-byte "é" counts as 1.
  for (char c : utf8) width += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return width;
}

}  // namespace codepage
