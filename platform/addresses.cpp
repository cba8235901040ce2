// IPv4 address texts of the POSIX stand-in.


#include <cctype>
#include <cstdio>
#include <cstring>

#include "standin_internal.h"

// The rules of Windows Sockets: "a.b.c.d", "a.b.c", "a.b" or "a", each part
// decimal, octal (leading 0) or hexadecimal (leading 0x), the last part
// filling the bytes that remain; anything after the address must begin with
// white space.
unsigned long WINAPI inet_addr(const char* cp) {
  if (cp == nullptr) return INADDR_NONE;
  uint64_t parts[4];
  int count = 0;
  const char* at = cp;
  for (;;) {
    if (!isdigit(static_cast<unsigned char>(*at))) return INADDR_NONE;
    int base = 10;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
      base = 16;
      at += 2;
    } else if (at[0] == '0') {
      base = 8;
    }
    uint64_t value = 0;
    bool digits = base != 16;
    for (;; ++at) {
      int digit;
      unsigned char c = static_cast<unsigned char>(*at);
      if (isdigit(c)) {
        digit = c - '0';
      } else if (base == 16 && isxdigit(c)) {
        digit = tolower(c) - 'a' + 10;
      } else {
        break;
      }
      if (digit >= base) return INADDR_NONE;
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFULL) return INADDR_NONE;
      digits = true;
    }
    if (!digits || count == 4) return INADDR_NONE;
    parts[count++] = value;
    if (*at != '.') break;
    ++at;
  }
  if (*at != '\0' && !isspace(static_cast<unsigned char>(*at))) return INADDR_NONE;
  uint64_t host = parts[count - 1];
  const uint64_t kLastPartLimit[] = {0xFFFFFFFFULL, 0xFFFFFFULL, 0xFFFFULL, 0xFFULL};
  if (host > kLastPartLimit[count - 1]) return INADDR_NONE;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    host |= parts[i] << (24 - 8 * i);
  }
  // Network byte order: the first byte of the address first in memory.
  unsigned char bytes[4] = {static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
                            static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  uint32_t network;
  memcpy(&network, bytes, sizeof network);
  return network;
}

char* WINAPI inet_ntoa(struct in_addr in) {
  thread_local char text[16];
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&in.s_addr);
  snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}
