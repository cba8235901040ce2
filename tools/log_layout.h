#pragma once
// The registration log's file layout as the tool reads it raw: a plain
// 100-byte header, then 150-byte records, each enciphered on its own.

#include <cstddef>
#include <cstdint>

namespace loglayout {
constexpr char kSignature[] = "quandrelt network technology(@copyright)";
constexpr int64_t kHeadSize = 100;
constexpr int64_t kItemSize = 150;
constexpr size_t kSignatureWidth = 50;
constexpr size_t kReadOffsetAt = 50;
}  // namespace loglayout

#pragma pack(push, 1)
// One record, deciphered. Texts are zero-filled and keep at most their
// width minus one characters.
struct LogItem {
  uint8_t ipAddress[4];  // the first octet first
  char hostName[30];
  char customerName[30];
  uint8_t cardType;
  char cardNo[30];
  int32_t logTime;
  uint8_t online;  // the short form that GetClientRegByOffset hands out ends here
  char icNo[20];
  uint8_t extFlag;
  char reserved121[29];
};
#pragma pack(pop)

static_assert(sizeof(LogItem) == loglayout::kItemSize, "log record layout");
static_assert(offsetof(LogItem, logTime) == 95, "log record layout");
static_assert(offsetof(LogItem, icNo) == 100, "log record layout");
