#pragma once
// Fixed-width text fields of the stored and exported records: filled by a
// bounded copy, compared without reading past their width.

#include <cstddef>
#include <cstring>

// The text, or the empty text for a null pointer.
inline const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Writes exactly `limit` bytes of `to`: the first characters of `from`
// (reading no more than `fromWidth` bytes of it), then zero bytes. A null
// `from` writes zeros.
inline void FillText(char* to, size_t limit, const char* from, size_t fromWidth) {
  size_t length = from != nullptr ? strnlen(from, limit < fromWidth ? limit : fromWidth) : 0;
  memcpy(to, from != nullptr ? from : "", length);
  memset(to + length, 0, limit - length);
}

// Copies at most `limit` characters of a zero-ended text into a field,
// never into its last byte, padding with zero bytes up to the limit.
template <size_t N>
void CopyText(char (&field)[N], const char* text, size_t limit) {
  static_assert(N >= 1, "text field");
  FillText(field, limit < N - 1 ? limit : N - 1, text, static_cast<size_t>(-1));
}

// Copies a stored field into another, `limit` bytes exactly.
template <size_t To, size_t From>
void CopyField(char (&to)[To], const char (&from)[From], size_t limit) {
  static_assert(To >= 1 && From >= 1, "text fields");
  FillText(to, limit < To ? limit : To, from, From);
}

// Whether a stored field holds exactly `key`. A field that a damaged file
// left without its zero byte is read as a text of the field's full width.
template <size_t N>
bool FieldEquals(const char (&field)[N], const char* key) {
  return strncmp(field, key, N) == 0 && (memchr(field, '\0', N) != nullptr || key[N] == '\0');
}
