#pragma once
// The online user table: one 480000-byte file in the system directory,
// mapped by every process that loads the library under one name and guarded
// by one named mutex. A 200-byte header is followed by 2399 slots of 200
// bytes, each holding one OnlineSlot.

#include <cstddef>
#include <cstdint>

#include "mapparamset.h"
#include "winapi.h"

#pragma pack(push, 1)

struct OnlineTableHeader {
  int32_t registCount;  // successful registrations; nothing reads it back
  char reserved4[98];
  char versionTag[20];  // "Ver1.0 qel", rewritten at every load
  char reserved122[78];
};

struct OnlineSlot {
  char status;  // '$' used, '%' deleted, '#' free; any other value is inert
  char ip[23];  // dotted IPv4 text, at most 18 characters
  char hostName[11];
  char customerName[31];
  int32_t cardType;
  char cardNo[30];  // at most 18 characters
  char statusCopy;  // '$' or '%'; written, never read
  char reserved101;
  char reserved102[4];
  int32_t loginTime;  // seconds since 1970-01-01 UTC
  char icNo[19];
  uint8_t extFlag;
  char extCode[8];
  char extText[31];
  uint8_t callbroadShown;
  uint8_t limitUse;  // 1: the client's use is limited
  char reserved171[29];
};

#pragma pack(pop)

static_assert(sizeof(OnlineTableHeader) == 200, "table header layout");
static_assert(offsetof(OnlineTableHeader, registCount) == 0, "table header layout");
static_assert(offsetof(OnlineTableHeader, reserved4) == 4, "table header layout");
static_assert(offsetof(OnlineTableHeader, versionTag) == 102, "table header layout");
static_assert(offsetof(OnlineTableHeader, reserved122) == 122, "table header layout");

static_assert(sizeof(OnlineSlot) == 200, "slot layout");
static_assert(offsetof(OnlineSlot, status) == 0, "slot layout");
static_assert(offsetof(OnlineSlot, ip) == 1, "slot layout");
static_assert(offsetof(OnlineSlot, hostName) == 24, "slot layout");
static_assert(offsetof(OnlineSlot, customerName) == 35, "slot layout");
static_assert(offsetof(OnlineSlot, cardType) == 66, "slot layout");
static_assert(offsetof(OnlineSlot, cardNo) == 70, "slot layout");
static_assert(offsetof(OnlineSlot, statusCopy) == 100, "slot layout");
static_assert(offsetof(OnlineSlot, reserved101) == 101, "slot layout");
static_assert(offsetof(OnlineSlot, reserved102) == 102, "slot layout");
static_assert(offsetof(OnlineSlot, loginTime) == 106, "slot layout");
static_assert(offsetof(OnlineSlot, icNo) == 110, "slot layout");
static_assert(offsetof(OnlineSlot, extFlag) == 129, "slot layout");
static_assert(offsetof(OnlineSlot, extCode) == 130, "slot layout");
static_assert(offsetof(OnlineSlot, extText) == 138, "slot layout");
static_assert(offsetof(OnlineSlot, callbroadShown) == 169, "slot layout");
static_assert(offsetof(OnlineSlot, limitUse) == 170, "slot layout");
static_assert(offsetof(OnlineSlot, reserved171) == 171, "slot layout");

namespace onlinetable {
constexpr char kFileName[] = "paramset_service.sys";
constexpr char kMappingName[] = "QelGuardparamMap_SERVICE";
constexpr char kMutexName[] = "_QEL_TOLVAN_MUTEX";
constexpr char kVersionTag[] = "Ver1.0 qel";
constexpr DWORD kFileSize = 480000;
constexpr DWORD kHeaderSize = 200;
constexpr DWORD kSlotSize = 200;
constexpr int kSlotPositions = 2399;  // positions 0..2398 of a full-size file
constexpr int kFullCapacity = 2398;   // positions registration examines
constexpr int kInitialCapacity = 298;
constexpr int kResetPositions = 600;  // what the end-marker repair rewrites
constexpr DWORD kLockWaitMs = 500;
constexpr char kUsed = '$';
constexpr char kDeleted = '%';
constexpr char kFree = '#';
}  // namespace onlinetable

class ClientRegLog;
namespace slotscan {
class FieldKey;
}

class OnlineInfoTable {
 public:
  // RegisterUser's results besides 0.
  static constexpr int32_t kLogFailed = 8;  // registered, but the log record was not written
  static constexpr int32_t kNoSlot = 9;     // nobody registered: the table is full (or busy)
  // RemoveUser's result when there is no table.
  static constexpr int32_t kNoView = 8;

  OnlineInfoTable();
  virtual ~OnlineInfoTable();
  OnlineInfoTable(const OnlineInfoTable&) = delete;
  OnlineInfoTable& operator=(const OnlineInfoTable&) = delete;

  // Opens the mutex, starts sockets, creates, enlarges or opens the file and
  // maps it. True when the table is usable. When another process holds the
  // mutex, a table already at its full size is mapped as it is; one that
  // must be created or enlarged waits `busyWaitMs` more for the mutex. May
  // be tried again after it failed; once it succeeded it does nothing more.
  bool Init(DWORD busyWaitMs = sharedfile::kLongerWaitMs);
  bool StampVersion();
  void Unmap();
  // True when the calling thread now holds the table mutex (also when its
  // previous owner died holding it); false when the wait expired or there is
  // no mutex, and then the caller must neither read nor change the table.
  bool Lock();
  void Unlock();
  void TouchFile(int32_t t);

  // Where registration and removal write their log record.
  void UseLog(ClientRegLog* log) { m_pLog = log; }

  // Registers a user under `ip`, replacing any earlier registration there:
  // 0, the check codes 1, 5, 3, 4, or kLogFailed, kNoSlot. `icNo`, `extCode`
  // and `extText` may be null; `loginTime` 0 is now.
  int32_t RegisterUser(const char* ip, const char* hostName, const char* customerName, int32_t cardType,
                       const char* cardNo, int32_t loginTime, const char* icNo, uint8_t extFlag, const char* extCode,
                       const char* extText, uint8_t limitUse);
  // Marks every user registered under `ip` removed: 0 (also when nobody
  // was), or kNoView; kNoView too when the table mutex could not be had.
  int32_t RemoveUser(const char* ip, int32_t logoutTime);

  // The registration-event queue that lives beside the table.
  ServiceMap& Service() { return m_serviceMap; }
  // 1 when the oldest unread event was taken into `info`, else 0.
  int TakeHostMachInfo(HostMachInfo* info);

  // Lookups: 1 found (the slot copied to `out`), 0 not found. A lookup that
  // cannot take the mutex in time finds nothing and changes nothing.
  int FindByIP(const char* ip, OnlineSlot* out, int mark);
  int FindByHostName(const char* hostName, OnlineSlot* out);
  int FindByCustomerName(const char* customerName, OnlineSlot* out);
  int FindByCustomer(int32_t cardType, const char* cardNo, OnlineSlot* out);
  int FindByICNo(const char* icNo, OnlineSlot* out);
  int QueryUsed(const char* ip, int32_t* cardType, char* cardNoHead, int32_t* loginTime);
  int IsLimitUse(const char* ip);
  int CountOnline();
  // Walk positions are one more than the slot position; 0 means none.
  int GetFirstPos();
  int GetNext(int* pos, OnlineSlot* out);
  // Makes positions 0..599 (as far as the view reaches) free. Call with the
  // lock held.
  void ResetSlots();

  const char* FilePath() const { return m_pszFilePath; }
  int32_t Capacity() const { return m_nCapacity; }
  // Slot positions that lie wholly inside the view (2399 for a full file).
  int ViewSlots() const { return m_nViewSlots; }
  uint8_t* View() const { return m_pView; }
  const OnlineTableHeader* Header() const { return m_pHeader; }

 private:
  bool MapTable();
  bool MapView();
  void PrepareFile();
  void CreateTableFile();
  bool EnlargeLegacyFile(DWORD size, int fillBlocks);
  bool MeasureView();
  // Positions that registration examines: the capacity, and never the last
  // whole position of the view, which stays free so that it ends every scan
  // whatever the file's size (a full-size or legacy file's capacity already
  // stops before it).
  int RegistrationLimit() const { return m_nCapacity < m_nViewSlots - 1 ? m_nCapacity : m_nViewSlots - 1; }
  // Positions that removal examines: the capacity, never past the view.
  int RemovalLimit() const { return m_nCapacity < m_nViewSlots ? m_nCapacity : m_nViewSlots; }
  void WriteSlot(int position, const OnlineSlot& record);
  void MarkRemoved(int position);
  bool LogChange(const char* customerName, int32_t cardType, const char* cardNo, const char* ip,
                 const char* hostName, uint8_t online, const char* icNo, uint8_t extFlag);
  int FindFirstUsed(const slotscan::FieldKey& key, OnlineSlot* out);

  ServiceMap m_serviceMap;
  char m_pszFilePath[MAX_PATH];
  uint8_t* m_pView;
  OnlineTableHeader* m_pHeader;
  OnlineSlot* m_pSlots;
  HANDLE m_hMutex;
  int32_t m_nCapacity;
  ClientRegLog* m_pLog;
  DWORD m_nFileSize;  // as prepared; bounds the view with VirtualQuery
  int m_nViewSlots;
  bool m_bSockets;  // started once, however often Init is tried
};
