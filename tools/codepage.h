#pragma once
// Single-byte code pages the POSIX tool converts by itself, and UTF-8.

#include <cstdint>
#include <string>

namespace codepage {

enum class Single { kWindows1252, kLatin1 };

std::string ToUtf8(const std::string& bytes, Single page);
bool FromUtf8(const std::string& text, Single page, std::string* bytes);
// Decodes one code point at `*pos`, moving past it; false on a byte that
// does not begin a well-formed sequence.
bool NextCodePoint(const std::string& text, size_t* pos, uint32_t* point);
bool IsUtf8(const std::string& text);
void AppendUtf8(uint32_t point, std::string* text);
// Characters, not bytes: what a table column is measured in.
size_t Width(const std::string& utf8);

}  // namespace codepage
