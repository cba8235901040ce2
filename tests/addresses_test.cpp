// IPv4 address texts as Windows Sockets reads them: the same cases on Linux
// (the stand-in) and under Wine (the real thing), since a log record keeps
// the converted address.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "winapi.h"

namespace {

unsigned long Bytes(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

TEST(AddressTest, TextsConvertAsWindowsSocketsConvertThem) {
  struct Case {
    const char* text;
    unsigned long address;
  };
  const Case cases[] = {
      {"10.0.0.1", Bytes(10, 0, 0, 1)},
      {"192.168.100.200", Bytes(192, 168, 100, 200)},
      {"1.2.3", Bytes(1, 2, 0, 3)},
      {"1.2", Bytes(1, 0, 0, 2)},
      {"16909060", Bytes(1, 2, 3, 4)},
      {"0x7f.1", Bytes(127, 0, 0, 1)},
      {"010.0.0.1", Bytes(8, 0, 0, 1)},
      {"255.255.255.255", INADDR_NONE},
      {"256.0.0.1", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {"1..2", INADDR_NONE},
      {"pc-01", INADDR_NONE},
      {"09.1.1.1", INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.address) << c.text;
}

TEST(AddressTest, AddressesTurnBackIntoDottedText) {
  in_addr address;
  address.s_addr = static_cast<uint32_t>(Bytes(10, 0, 200, 7));
  EXPECT_STREQ(inet_ntoa(address), "10.0.200.7");
}
