#pragma once
// Registration log files as a test builds them byte for byte: the plain
// header and records enciphered with the log's key. Used on Linux and under
// Wine alike.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clientregfile.h"
#include "encryptutil_pub.h"

namespace logimage {

inline std::vector<uint8_t> Header(int32_t readOffset = 0) {
  ClientRegFileHead head;
  memset(&head, 0, sizeof head);
  memcpy(head.signature, clientreglog::kSignature, sizeof clientreglog::kSignature);
  head.readOffset = readOffset;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&head);
  return std::vector<uint8_t>(bytes, bytes + sizeof head);
}

struct ItemText {
  uint32_t ipAddress;
  const char* hostName;
  const char* customerName;
  uint8_t cardType;
  const char* cardNo;
  int32_t logTime;
  uint8_t online;
  const char* icNo;
  uint8_t extFlag;
};

inline ClientRegItem MakeItem(const ItemText& text) {
  ClientRegItem item;
  memset(&item, 0, sizeof item);
  item.ipAddress = text.ipAddress;
  strncpy(item.hostName, text.hostName, sizeof item.hostName - 1);
  strncpy(item.customerName, text.customerName, sizeof item.customerName - 1);
  item.cardType = text.cardType;
  strncpy(item.cardNo, text.cardNo, sizeof item.cardNo - 1);
  item.logTime = text.logTime;
  item.online = text.online;
  strncpy(item.icNo, text.icNo, sizeof item.icNo - 1);
  item.extFlag = text.extFlag;
  return item;
}

// Record n of a test's log: its number in the address and the customer name.
inline ClientRegItem NumberedItem(int n) {
  std::string customer = "user-" + std::to_string(n);
  uint32_t ip = 0x0A000000u | static_cast<uint32_t>(n);
  return MakeItem({ip, "pc", customer.c_str(), static_cast<uint8_t>(n % 100 + 1), "CARD", 1000 + n,
                   static_cast<uint8_t>(n % 2), "IC", static_cast<uint8_t>(n)});
}

inline std::vector<uint8_t> Enciphered(const ClientRegItem& item) {
  std::vector<uint8_t> out(sizeof item);
  Rc4Cipher cipher;
  cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, reinterpret_cast<const uint8_t*>(&item), sizeof item,
               out.data(), static_cast<int>(out.size()));
  return out;
}

inline ClientRegItem Deciphered(const uint8_t* bytes) {
  ClientRegItem item;
  Rc4Cipher cipher;
  cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, bytes, sizeof item, reinterpret_cast<uint8_t*>(&item),
               sizeof item);
  return item;
}

inline void AppendItem(std::vector<uint8_t>& file, const ClientRegItem& item) {
  std::vector<uint8_t> bytes = Enciphered(item);
  file.insert(file.end(), bytes.begin(), bytes.end());
}

// A header and records 1..count.
inline std::vector<uint8_t> LogFile(int count, int32_t readOffset = 0) {
  std::vector<uint8_t> file = Header(readOffset);
  for (int n = 1; n <= count; ++n) AppendItem(file, NumberedItem(n));
  return file;
}

inline bool SameItem(const ClientRegItem& a, const ClientRegItem& b) { return memcmp(&a, &b, sizeof a) == 0; }

// A record as the log stores it, enciphered by a separate RC4 program
// (not this library) with the key "4620583917264058": 10.0.0.1, host pc-01,
// customer Ann Lee, card type 3, card CARD-A, written 2010-03-15 12:00:00
// UTC, a registration, ic number IC-A, extFlag 7.
inline const uint8_t kFixtureCipher[150] = {
    0x0E, 0x07, 0x6A, 0x7C, 0x5B, 0xD8, 0x1E, 0xF8, 0x71, 0x4E, 0xB9, 0x65, 0x1E, 0x41, 0x70,
    0xF9, 0xE0, 0x5F, 0x73, 0x20, 0x0D, 0xEC, 0x82, 0x5D, 0xAB, 0xF2, 0xAB, 0x6E, 0xFA, 0x90,
    0x6E, 0x12, 0x73, 0x04, 0x4B, 0x01, 0x38, 0x1A, 0x16, 0xC0, 0xB6, 0xB7, 0xC3, 0x33, 0x1D,
    0xED, 0x24, 0x37, 0x52, 0x35, 0x8C, 0x52, 0x33, 0xB3, 0xC8, 0x00, 0x1E, 0xF5, 0x2F, 0xA6,
    0xFC, 0xFD, 0xF1, 0xC6, 0x41, 0x82, 0x6D, 0x99, 0x99, 0x11, 0xA2, 0x6A, 0xB6, 0xC4, 0x8D,
    0xD3, 0x99, 0x8C, 0xEA, 0x87, 0x62, 0xFB, 0xB9, 0x58, 0xBC, 0x32, 0x4C, 0x77, 0x78, 0x7F,
    0xB3, 0x75, 0x60, 0xFC, 0x1C, 0x9D, 0x91, 0x66, 0x9A, 0x02, 0xBE, 0xEF, 0xF2, 0xD8, 0x70,
    0xB3, 0x69, 0xFD, 0x89, 0x87, 0x41, 0x11, 0x31, 0x7B, 0x7C, 0xCB, 0xBC, 0x4E, 0xCE, 0xA1,
    0xE5, 0x0B, 0x7E, 0x84, 0xB5, 0x2E, 0x78, 0xB3, 0x02, 0x37, 0x16, 0xA9, 0x10, 0x02, 0x35,
    0xEA, 0xB9, 0x76, 0xB7, 0x13, 0x73, 0x52, 0x19, 0x26, 0x5F, 0xF5, 0x7B, 0xF1, 0xBD, 0xD0,
};
constexpr int32_t kFixtureTime = 1268654400;  // 2010-03-15 12:00:00 UTC

inline ClientRegItem FixtureItem() {
  // 10.0.0.1 in network byte order: the bytes 0A 00 00 01 in memory.
  uint32_t ip = 0;
  const uint8_t octets[4] = {10, 0, 0, 1};
  memcpy(&ip, octets, sizeof ip);
  return MakeItem({ip, "pc-01", "Ann Lee", 3, "CARD-A", kFixtureTime, 1, "IC-A", 7});
}

}  // namespace logimage
