// The exported functions, the records they hand out, and the library's entry
// point.

#include "exports.h"

#include <cstring>

#include "clientregfile.h"
#include "paramset.h"

namespace {

// The process's one instance of each object, constructed in this order
// before the entry point sees process attach.
OnlineInfoTable g_onlineTable;
ClientRegLog g_clientRegLog;

// False until the attach work succeeded and again after detach: an export
// called in a process where the library did not start touches nothing.
bool g_attached = false;

// The records the plain lookups return pointers to: zero at load, with spare
// room behind the record that nothing writes.
struct StaticOnlineInfo {
  OnlineInfo info;
  char spare[sizeof(OnlineSlot) - sizeof(OnlineInfo)];
};
StaticOnlineInfo g_stIPInfo;
StaticOnlineInfo g_stHostNameInfo;
StaticOnlineInfo g_stCustomerNameInfo;
StaticOnlineInfo g_stCustomerInfo;
StaticOnlineInfo g_stICNoInfo;
StaticOnlineInfo g_stWalkInfo;

// Fills exactly `bound` bytes: the text up to the bound, then zero bytes.
// The byte after the bound is left alone.
template <size_t To, size_t From>
void CopyBounded(char (&to)[To], const char (&from)[From], size_t bound) {
  static_assert(To >= 1 && From >= 1, "text fields");
  size_t length = strnlen(from, bound < From ? bound : From);
  memcpy(to, from, length);
  memset(to + length, 0, bound - length);
}

void CopySlotToInfo(const OnlineSlot* slot, OnlineInfo* info) {
  if (slot == nullptr || info == nullptr) return;
  info->loginTime = slot->loginTime;
  info->cardType = slot->cardType;
  info->extFlag = slot->extFlag;
  CopyBounded(info->ip, slot->ip, 18);
  CopyBounded(info->hostName, slot->hostName, 10);
  CopyBounded(info->customerName, slot->customerName, 30);
  CopyBounded(info->cardNo, slot->cardNo, 18);
  CopyBounded(info->icNo, slot->icNo, 18);
  CopyBounded(info->extCode, slot->extCode, 7);
  CopyBounded(info->extText, slot->extText, 30);
}

// A lookup's steps: a zeroed working image, the table operation, and on a
// match the copy into the export's static record.
template <class Find>
OnlineInfo* LookUpIntoStatic(StaticOnlineInfo& record, Find find) {
  if (!g_attached) return nullptr;
  OnlineSlot stLocalInfo;
  memset(&stLocalInfo, 0, sizeof stLocalInfo);
  if (find(&stLocalInfo) == 0) return nullptr;
  CopySlotToInfo(&stLocalInfo, &record.info);
  return &record.info;
}

// The same into the caller's record, which may be null.
template <class Find>
bool LookUpIntoCallers(OnlineInfo* info, Find find) {
  if (!g_attached) return false;
  OnlineSlot stLocalInfo;
  memset(&stLocalInfo, 0, sizeof stLocalInfo);
  if (find(&stLocalInfo) == 0) return false;
  CopySlotToInfo(&stLocalInfo, info);
  return true;
}

// The host name as given, else once more with its part before the first '.'.
int FindHostNameWithRetry(const char* hostName, OnlineSlot* image) {
  if (hostName == nullptr) return 0;
  if (g_onlineTable.FindByHostName(hostName, image) != 0) return 1;
  const char* dot = strchr(hostName, '.');
  if (dot == nullptr) return 0;
  // No stored host name is longer than its field, so a longer first part
  // cannot match and needs no copy.
  char sHostName[sizeof(OnlineSlot::hostName) + 2];
  size_t length = static_cast<size_t>(dot - hostName);
  if (length >= sizeof sHostName) return 0;
  memcpy(sHostName, hostName, length);
  sHostName[length] = '\0';
  return g_onlineTable.FindByHostName(sHostName, image);
}

// The short form of the last log record that GetNextClientReg or
// GetClientRegByOffset read.
char g_szClientRegResult[clientreglog::kShortItemSize];

// Copies a record the log read into the result buffer; to be called while
// the log is held, so that no other thread reads over the record first.
void* ShortFormOf(const ClientRegItem* item) {
  if (item == nullptr) return nullptr;
  memcpy(g_szClientRegResult, item, sizeof g_szClientRegResult);
  return g_szClientRegResult;
}

bool Attach() {
  // The log's lock; a log without it refuses every operation, and the
  // library still loads.
  g_clientRegLog.Init();
  if (!g_onlineTable.Init()) return false;
  g_onlineTable.StampVersion();
  return true;
}

}  // namespace

// ---- Entry point ------------------------------------------------------------------------

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_attached = Attach();
      return g_attached ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      if (g_attached) g_onlineTable.Unmap();
      g_attached = false;
      return TRUE;
    default:
      return TRUE;
  }
}

// ---- Stubs ----------------------------------------------------------------------------

int32_t WINAPI AddUser(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return 0; }
int32_t WINAPI DeleteUser(DWORD, DWORD) { return 0; }
int32_t WINAPI CheckUserID(DWORD, DWORD) { return 1; }
int32_t WINAPI ClearRegistCount(void) { return 0; }
int32_t WINAPI AddUserEx(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return 0; }

// ---- Lookups and the walk -----------------------------------------------------------------

OnlineInfo* WINAPI FindInfoByIP(const char* ip) {
  return LookUpIntoStatic(g_stIPInfo, [ip](OnlineSlot* image) { return g_onlineTable.FindByIP(ip, image, 0); });
}

bool WINAPI FindInfoByIP_s(const char* ip, OnlineInfo* info) {
  return LookUpIntoCallers(info, [ip](OnlineSlot* image) { return g_onlineTable.FindByIP(ip, image, 0); });
}

OnlineInfo* WINAPI FindInfoByHostName(const char* hostName) {
  return LookUpIntoStatic(g_stHostNameInfo,
                          [hostName](OnlineSlot* image) { return FindHostNameWithRetry(hostName, image); });
}

bool WINAPI FindInfoByHostName_s(const char* hostName, OnlineInfo* info) {
  return LookUpIntoCallers(info, [hostName](OnlineSlot* image) { return FindHostNameWithRetry(hostName, image); });
}

OnlineInfo* WINAPI FindInfoByCustomerName(const char* customerName) {
  return LookUpIntoStatic(g_stCustomerNameInfo, [customerName](OnlineSlot* image) {
    return g_onlineTable.FindByCustomerName(customerName, image);
  });
}

bool WINAPI FindInfoByCustomerName_s(const char* customerName, OnlineInfo* info) {
  return LookUpIntoCallers(
      info, [customerName](OnlineSlot* image) { return g_onlineTable.FindByCustomerName(customerName, image); });
}

OnlineInfo* WINAPI FindInfoByCustomer(int32_t cardType, const char* cardNo) {
  return LookUpIntoStatic(g_stCustomerInfo, [cardType, cardNo](OnlineSlot* image) {
    return g_onlineTable.FindByCustomer(cardType, cardNo, image);
  });
}

bool WINAPI FindInfoByCustomer_s(int32_t cardType, const char* cardNo, OnlineInfo* info) {
  return LookUpIntoCallers(
      info, [cardType, cardNo](OnlineSlot* image) { return g_onlineTable.FindByCustomer(cardType, cardNo, image); });
}

OnlineInfo* WINAPI FindInfoByICNo(const char* icNo) {
  return LookUpIntoStatic(g_stICNoInfo, [icNo](OnlineSlot* image) { return g_onlineTable.FindByICNo(icNo, image); });
}

bool WINAPI FindInfoByICNo_s(const char* icNo, OnlineInfo* info) {
  return LookUpIntoCallers(info, [icNo](OnlineSlot* image) { return g_onlineTable.FindByICNo(icNo, image); });
}

int32_t WINAPI GetFirstOnlineInfoPos(void) { return g_attached ? g_onlineTable.GetFirstPos() : 0; }

OnlineInfo* WINAPI GetNextOnlineInfo(int32_t* pos) {
  return LookUpIntoStatic(g_stWalkInfo, [pos](OnlineSlot* image) { return g_onlineTable.GetNext(pos, image); });
}

bool WINAPI GetNextOnlineInfo_s(int32_t* pos, OnlineInfo* info) {
  return LookUpIntoCallers(info, [pos](OnlineSlot* image) { return g_onlineTable.GetNext(pos, image); });
}

// ---- Exports whose work is not built yet: each reports its failure ------------------------

int32_t WINAPI AddUserByQelOnly(const char*, const char*, const char*, int32_t, const char*, const char*, BYTE,
                                const char*, const char*, BYTE, int32_t) {
  return 9;  // nobody registered
}
int32_t WINAPI DeleteUserQelOnly(const char*, const char*, int32_t) { return 8; }
int32_t WINAPI IsUsed(const char*, const char*) { return 0; }
int32_t WINAPI IsUsedEx(const char*, const char*, int32_t*, char*, SYSTEMTIME*) { return 0; }
int32_t WINAPI IsOnline(const char*, const char*) { return 0; }
int32_t WINAPI IsLimitUseByIP(const char*) { return 0; }
BYTE WINAPI getLimitIPInfoByIP(const char*) { return 0; }
int32_t WINAPI FindIPIsShowedCallbroad(DWORD) { return -1; }
int32_t WINAPI GetOnlineCount(void) { return 0; }
int32_t WINAPI GetRegistCount(void) { return 0; }

HostMachInfo* WINAPI GetNewHostMachInfo(void) { return nullptr; }
int32_t WINAPI InsertHostNameWithIP(const char*, const char*) { return 1; }  // nothing stored
int32_t WINAPI GetHostNameByIP(const char*, char*, int32_t) { return 1; }

// ---- The registration log ------------------------------------------------------------------

bool WINAPI OpenClientRegFile(int32_t day, int32_t) { return g_attached && g_clientRegLog.OpenDay(false, day); }

bool WINAPI OpenClientRegLogFile(const char* path) { return g_attached && g_clientRegLog.OpenPath(path); }

void WINAPI CloseClientRegFile(void) {
  if (g_attached) g_clientRegLog.Close();
}

int32_t WINAPI GetFirstClientRegPos(void) { return g_attached ? g_clientRegLog.FirstPos() : 0; }

void* WINAPI GetNextClientReg(int32_t* pos) {
  if (!g_attached) return nullptr;
  ClientRegLog::Hold hold(g_clientRegLog);
  return hold ? ShortFormOf(g_clientRegLog.NextRecord(pos)) : nullptr;
}

bool WINAPI GetNextClientRegEx(int32_t* pos, void* item) {
  if (!g_attached || item == nullptr) return false;
  ClientRegLog::Hold hold(g_clientRegLog);
  const ClientRegItem* record = hold ? g_clientRegLog.NextRecord(pos) : nullptr;
  if (record == nullptr) return false;
  memcpy(item, record, sizeof *record);
  return true;
}

void* WINAPI GetClientRegByOffset(void) {
  if (!g_attached) return nullptr;
  ClientRegLog::Hold hold(g_clientRegLog);
  return hold ? ShortFormOf(g_clientRegLog.ReadAtOffset()) : nullptr;
}

bool WINAPI RefreshClientRegOffset(void) { return g_attached && g_clientRegLog.AdvanceOffset(); }

bool WINAPI ResetClientRegOffset(void) { return g_attached && g_clientRegLog.ResetOffset(); }

// Last of the library's static objects: where the platform's loader does not
// call DllMain, this does, after every object above is constructed.
static LibraryEntryCaller g_entryCaller(DllMain);
