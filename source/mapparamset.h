#pragma once
// The side maps' shared-file mechanism, and the service map: the queue of
// registration and removal events that every process on the host shares.

#include <cstddef>
#include <cstdint>

#include "exports.h"
#include "winapi.h"

// The pieces of a shared file that the online user table and the side maps
// open alike.
namespace sharedfile {
constexpr DWORD kLockWaitMs = 500;
// Creates the named mutex, or opens it when another process made it; open to
// every account, its handle inheritable.
HANDLE CreateOpenMutex(const char* name);
// Waits at most 500 ms; a mutex whose owner died holding it counts as taken.
bool Wait(HANDLE mutex);
// Waits `milliseconds` more (none when 0): for a load that must create or
// enlarge a file, which only the mutex's holder may do.
bool WaitLonger(HANDLE mutex, DWORD milliseconds);
constexpr DWORD kLongerWaitMs = 4500;
// The size of the file at `path`, or -1 when it cannot be looked up.
int64_t ExistingSize(const char* path);
// The file's path in the system directory; false when it does not fit.
bool BuildSystemPath(char (&path)[MAX_PATH], const char* fileName);
// The whole file mapped under `mappingName`: the mapping another process
// holds, else the file opened (in up to 10 attempts, one straight after the
// other) and mapped. The mapping handle is closed once the view exists.
// Null when it cannot be mapped.
uint8_t* MapWhole(const char* path, const char* mappingName);
// The bytes of the view that can be used: its size, but no more than the
// size the file was found to have (0 when that is not known).
SIZE_T UsableBytes(const void* view, DWORD fileSize);
}  // namespace sharedfile

// The checks that registration and the event queue make of a user, in this
// order: 1 an IP text longer than 19 characters, 5 a card number empty or
// longer than 18, 3 a customer name empty or longer than 30, 4 a card type
// outside 1 to 100; 0 when all pass. Null texts count as empty.
int32_t CheckUserFields(const char* ip, const char* cardNo, const char* customerName, int32_t cardType);

// What tells one side map's file from another's.
struct SharedMapLayout {
  const char* fileName;
  const char* mappingName;
  const char* mutexName;
  DWORD headerSize;
  DWORD recordSize;
  int32_t recordCount;
  DWORD fileSize;  // header, records, one spare byte
  DWORD createMarkOffset;
};

// A fixed-size file in the system directory, created whole when missing,
// mapped whole under one name by every process, and guarded by one named
// mutex waited for at most 500 ms. The view is never unmapped: it stays
// until the process ends.
class SharedMapFile {
 public:
  explicit SharedMapFile(const SharedMapLayout& layout);
  ~SharedMapFile();
  SharedMapFile(const SharedMapFile&) = delete;
  SharedMapFile& operator=(const SharedMapFile&) = delete;

  // True when the view is mapped, whole. When another process holds the
  // mutex, a file already at its full size is mapped as it is; one that must
  // be created or grown waits `busyWaitMs` more. May be tried again after it
  // failed; once it succeeded it does nothing more.
  bool Init(DWORD busyWaitMs = sharedfile::kLongerWaitMs);
  // True when the calling thread holds the map's mutex; false when the wait
  // expired or there is no mutex, and then the map must not be touched.
  bool Lock();
  void Unlock();
  void Flush();

  uint8_t* Header() const { return m_pHeader; }
  uint8_t* Record(int32_t index) const { return m_pRecords + static_cast<size_t>(index) * m_layout.recordSize; }
  // A record index kept in the header. One outside the records, which only a
  // damaged file holds, is brought back among them (modulo the record
  // count) and stored so; call with the lock held.
  int32_t Position(DWORD offset);
  void SetPosition(DWORD offset, int32_t value);
  const char* FilePath() const { return m_pszFilePath; }
  bool IsMapped() const { return m_pView != nullptr; }

 private:
  DWORD PrepareFile();
  void CreateMapFile();
  DWORD EnlargeShortFile(DWORD size);
  bool MapFile(DWORD fileSize);

  const SharedMapLayout& m_layout;
  uint8_t* m_pRecords;
  char m_pszFilePath[MAX_PATH];
  uint8_t* m_pView;
  uint8_t* m_pHeader;
  HANDLE m_hMutex;
};

#pragma pack(push, 1)

struct ServiceMapHeader {
  int32_t writePos;  // the record the next event goes to
  int32_t readPos;   // the oldest unread event
  int32_t createMark;
  char reserved[128];
};

struct HostMachRecord {
  char ip[23];
  char hostName[11];
  char customerName[31];
  int32_t cardType;
  char cardNo[30];
  int32_t loginTime;
  int32_t logoutTime;  // 0 for a registration
  char icNo[19];
  uint8_t extFlag;
  char extCode[8];
  char extText[31];
  uint8_t online;  // 1 registration, 0 removal
};

#pragma pack(pop)

static_assert(sizeof(ServiceMapHeader) == 140, "service map header layout");
static_assert(offsetof(ServiceMapHeader, writePos) == 0, "service map header layout");
static_assert(offsetof(ServiceMapHeader, readPos) == 4, "service map header layout");
static_assert(offsetof(ServiceMapHeader, createMark) == 8, "service map header layout");
static_assert(offsetof(ServiceMapHeader, reserved) == 12, "service map header layout");

static_assert(sizeof(HostMachRecord) == 167, "event record layout");
static_assert(offsetof(HostMachRecord, ip) == 0, "event record layout");
static_assert(offsetof(HostMachRecord, hostName) == 23, "event record layout");
static_assert(offsetof(HostMachRecord, customerName) == 34, "event record layout");
static_assert(offsetof(HostMachRecord, cardType) == 65, "event record layout");
static_assert(offsetof(HostMachRecord, cardNo) == 69, "event record layout");
static_assert(offsetof(HostMachRecord, loginTime) == 99, "event record layout");
static_assert(offsetof(HostMachRecord, logoutTime) == 103, "event record layout");
static_assert(offsetof(HostMachRecord, icNo) == 107, "event record layout");
static_assert(offsetof(HostMachRecord, extFlag) == 126, "event record layout");
static_assert(offsetof(HostMachRecord, extCode) == 127, "event record layout");
static_assert(offsetof(HostMachRecord, extText) == 135, "event record layout");
static_assert(offsetof(HostMachRecord, online) == 166, "event record layout");

namespace servicemap {
extern const SharedMapLayout kLayout;
constexpr int32_t kRecords = 1000;
}  // namespace servicemap

class ServiceMap {
 public:
  // Append's results besides 0 (queued) and the check codes 1, 5, 3, 4.
  static constexpr uint8_t kNotQueued = 6;  // the map's mutex could not be had

  ServiceMap();
  virtual ~ServiceMap();

  bool Init(DWORD busyWaitMs = sharedfile::kLongerWaitMs);
  bool Lock();
  void Unlock();

  // Queues one event; when the queue is full the oldest unread one goes.
  uint8_t Append(uint8_t online, const char* ip, const char* hostName, const char* customerName, int32_t cardType,
                 const char* cardNo, int32_t loginTime, int32_t logoutTime, const char* icNo, uint8_t extFlag,
                 const char* extCode, const char* extText);
  // Takes the oldest unread event; false when there is none (or the mutex
  // could not be had), with the queue unchanged.
  bool TakeNext(HostMachInfo* info);

  const SharedMapFile& File() const { return m_file; }

 private:
  SharedMapFile m_file;
};
