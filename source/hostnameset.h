#pragma once
// The host-name map: a host name for each of up to 1000 IP address texts,
// in a file that every process on the host shares.

#include <cstddef>
#include <cstdint>

#include "mapparamset.h"

#pragma pack(push, 1)

struct HostNameHeader {
  int32_t nextPos;  // the record the next new address goes to
  int32_t createMark;
  char reserved[120];
};

struct HostNameRecord {
  char ip[19];
  char hostName[16];
};

#pragma pack(pop)

static_assert(sizeof(HostNameHeader) == 128, "host-name map header layout");
static_assert(offsetof(HostNameHeader, nextPos) == 0, "host-name map header layout");
static_assert(offsetof(HostNameHeader, createMark) == 4, "host-name map header layout");
static_assert(offsetof(HostNameHeader, reserved) == 8, "host-name map header layout");
static_assert(sizeof(HostNameRecord) == 35, "host-name record layout");
static_assert(offsetof(HostNameRecord, ip) == 0, "host-name record layout");
static_assert(offsetof(HostNameRecord, hostName) == 19, "host-name record layout");

namespace hostnamemap {
extern const SharedMapLayout kLayout;
constexpr int32_t kRecords = 1000;
}  // namespace hostnamemap

class HostNameMap {
 public:
  // Insert's results: 0 stored, 1 address too long, 2 name empty or too
  // long, and this one when the map's mutex could not be had.
  static constexpr int32_t kNotStored = 3;
  // GetName's results.
  static constexpr int32_t kFound = 0;
  static constexpr int32_t kNotFound = 1;

  HostNameMap();
  virtual ~HostNameMap();

  bool Init(DWORD busyWaitMs = sharedfile::kLongerWaitMs);
  bool Lock();
  void Unlock();

  int32_t Insert(const char* ip, const char* hostName);
  // Writes the name as _snprintf(buffer, size - 1, "%s") would: the last
  // byte of the buffer is never written. Nothing is written, and the result
  // is kNotFound, for a size below 1.
  int32_t GetName(const char* ip, char* buffer, int32_t size);

  const SharedMapFile& File() const { return m_file; }

 private:
  // The first record holding `ip`, or -1. Call with the lock held.
  int32_t Find(const char* ip) const;
  // Puts a new address's record at nextPos. Call with the lock held.
  void WriteNewRecord(const HostNameRecord& record);

  SharedMapFile m_file;
};
