// The exported functions, the records they hand out, and the library's entry
// point.

#include "exports.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clientregfile.h"
#include "hostnameset.h"
#include "paramset.h"
#include "textfield.h"

// The log record as callers read it is the record the log writes.
static_assert(sizeof(ClientRegRecord) == sizeof(ClientRegItem), "log record layout");
static_assert(offsetof(ClientRegRecord, ipAddress) == offsetof(ClientRegItem, ipAddress), "log record layout");
static_assert(offsetof(ClientRegRecord, hostName) == offsetof(ClientRegItem, hostName), "log record layout");
static_assert(offsetof(ClientRegRecord, customerName) == offsetof(ClientRegItem, customerName), "log record layout");
static_assert(offsetof(ClientRegRecord, cardType) == offsetof(ClientRegItem, cardType), "log record layout");
static_assert(offsetof(ClientRegRecord, cardNo) == offsetof(ClientRegItem, cardNo), "log record layout");
static_assert(offsetof(ClientRegRecord, logTime) == offsetof(ClientRegItem, logTime), "log record layout");
static_assert(offsetof(ClientRegRecord, online) == offsetof(ClientRegItem, online), "log record layout");
static_assert(offsetof(ClientRegRecord, icNo) == offsetof(ClientRegItem, icNo), "log record layout");
static_assert(offsetof(ClientRegRecord, extFlag) == offsetof(ClientRegItem, extFlag), "log record layout");
static_assert(offsetof(ClientRegRecord, reserved) == offsetof(ClientRegItem, reserved121), "log record layout");
static_assert(ONLINEREG_LOG_SHORT_SIZE == clientreglog::kShortItemSize, "log record short form");

// The results callers' header names are the ones the objects give.
static_assert(ONLINEREG_LOG_NOT_WRITTEN == OnlineInfoTable::kLogFailed, "registration results");
static_assert(ONLINEREG_TABLE_FULL == OnlineInfoTable::kNoSlot, "registration results");
static_assert(ONLINEREG_NO_TABLE == OnlineInfoTable::kNoView, "removal results");
static_assert(ONLINEREG_HOST_NOT_STORED == HostNameMap::kNotStored, "host-name results");
static_assert(ONLINEREG_HOST_FOUND == HostNameMap::kFound, "host-name results");
static_assert(ONLINEREG_HOST_NOT_FOUND == HostNameMap::kNotFound, "host-name results");

namespace {

// The process's one instance of each object, constructed in this order
// before the entry point sees process attach.
OnlineInfoTable g_onlineTable;
ClientRegLog g_clientRegLog;
HostNameMap g_hostNameMap;

// Where the library stands in this process. An export called while it is
// not attached touches nothing and answers with its failure result.
enum class AttachState { kNotYet, kAttached, kFailed, kDetached };
std::atomic<AttachState> g_attachState{AttachState::kNotYet};

// Each step only after the one before succeeded. A step that succeeded
// once is not done again when the attach is tried again. `busyWaitMs` is
// how long a step that must create or enlarge a file waits for a mutex that
// another process holds.
bool Attach(DWORD busyWaitMs) {
  if (!g_onlineTable.Init(busyWaitMs)) return false;
  if (!g_onlineTable.Service().Init(busyWaitMs)) return false;
  if (!g_hostNameMap.Init(busyWaitMs)) return false;
  // The log's lock; a log without it refuses every operation (registration
  // then reports the log record as not written), and the library still loads.
  g_clientRegLog.Init();
  g_onlineTable.UseLog(&g_clientRegLog);
  g_onlineTable.StampVersion();
  return true;
}

// A loader refuses a library whose attach failed, so on Windows no export
// is ever called then. A program that opens the library by itself (dlopen
// on Linux) keeps it loaded: there a later call tries the attach again, at
// most once a second and in one thread at a time, without waiting for busy
// mutexes, so that a cause that has gone (a file another process held, a
// mutex held for long) does not leave the process with a library that fails
// for ever.
constexpr auto kAttachRetryInterval = std::chrono::seconds(1);
std::atomic<bool> g_retryingAttach{false};
std::atomic<int64_t> g_nextAttachRetry{0};

int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

bool RetryAttach() {
  if (SteadyNow() < g_nextAttachRetry.load()) return false;
  bool idle = false;
  if (!g_retryingAttach.compare_exchange_strong(idle, true)) return false;
  bool attached = g_attachState.load() == AttachState::kAttached;
  if (!attached && g_attachState.load() == AttachState::kFailed && SteadyNow() >= g_nextAttachRetry.load()) {
    attached = Attach(0);
    if (attached) {
      g_attachState.store(AttachState::kAttached, std::memory_order_release);
    } else {
      g_nextAttachRetry.store(SteadyNow() + std::chrono::steady_clock::duration(kAttachRetryInterval).count());
    }
  }
  g_retryingAttach.store(false);
  return attached;
}

bool Attached() {
  AttachState state = g_attachState.load(std::memory_order_acquire);
  if (state == AttachState::kAttached) return true;
  return state == AttachState::kFailed && RetryAttach();
}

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
HostMachInfo g_stHostMachInfo;

void CopySlotToInfo(const OnlineSlot* slot, OnlineInfo* info) {
  if (slot == nullptr || info == nullptr) return;
  info->loginTime = slot->loginTime;
  info->cardType = slot->cardType;
  info->extFlag = slot->extFlag;
  CopyField(info->ip, slot->ip, 18);
  CopyField(info->hostName, slot->hostName, 10);
  CopyField(info->customerName, slot->customerName, 30);
  CopyField(info->cardNo, slot->cardNo, 18);
  CopyField(info->icNo, slot->icNo, 18);
  CopyField(info->extCode, slot->extCode, 7);
  CopyField(info->extText, slot->extText, 30);
}

// A lookup's steps: a zeroed working image, the table operation, and on a
// match the copy into the export's static record.
template <class Find>
OnlineInfo* LookUpIntoStatic(StaticOnlineInfo& record, Find find) {
  if (!Attached()) return nullptr;
  OnlineSlot stLocalInfo;
  memset(&stLocalInfo, 0, sizeof stLocalInfo);
  if (find(&stLocalInfo) == 0) return nullptr;
  CopySlotToInfo(&stLocalInfo, &record.info);
  return &record.info;
}

// The same into the caller's record, which may be null.
template <class Find>
bool LookUpIntoCallers(OnlineInfo* info, Find find) {
  if (!Attached()) return false;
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

}  // namespace

// ---- Entry point ------------------------------------------------------------------------

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      bool attached = Attach(sharedfile::kLongerWaitMs);
      g_attachState.store(attached ? AttachState::kAttached : AttachState::kFailed, std::memory_order_release);
      return attached ? TRUE : FALSE;
    }
    case DLL_PROCESS_DETACH:
      if (g_attachState.load() == AttachState::kAttached) g_onlineTable.Unmap();
      g_attachState.store(AttachState::kDetached);
      return TRUE;
    default:
      return TRUE;
  }
}

// ---- Stubs ----------------------------------------------------------------------------

int32_t ONLINEREG_CALL AddUser(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
int32_t ONLINEREG_CALL DeleteUser(uint32_t, uint32_t) { return 0; }
int32_t ONLINEREG_CALL CheckUserID(uint32_t, uint32_t) { return 1; }
int32_t ONLINEREG_CALL ClearRegistCount(void) { return 0; }
int32_t ONLINEREG_CALL AddUserEx(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t) {
  return 0;
}

// ---- Lookups and the walk -----------------------------------------------------------------

OnlineInfo* ONLINEREG_CALL FindInfoByIP(const char* ip) {
  return LookUpIntoStatic(g_stIPInfo, [ip](OnlineSlot* image) { return g_onlineTable.FindByIP(ip, image, 0); });
}

OnlineRegBool ONLINEREG_CALL FindInfoByIP_s(const char* ip, OnlineInfo* info) {
  return LookUpIntoCallers(info, [ip](OnlineSlot* image) { return g_onlineTable.FindByIP(ip, image, 0); });
}

OnlineInfo* ONLINEREG_CALL FindInfoByHostName(const char* hostName) {
  return LookUpIntoStatic(g_stHostNameInfo,
                          [hostName](OnlineSlot* image) { return FindHostNameWithRetry(hostName, image); });
}

OnlineRegBool ONLINEREG_CALL FindInfoByHostName_s(const char* hostName, OnlineInfo* info) {
  return LookUpIntoCallers(info, [hostName](OnlineSlot* image) { return FindHostNameWithRetry(hostName, image); });
}

OnlineInfo* ONLINEREG_CALL FindInfoByCustomerName(const char* customerName) {
  return LookUpIntoStatic(g_stCustomerNameInfo, [customerName](OnlineSlot* image) {
    return g_onlineTable.FindByCustomerName(customerName, image);
  });
}

OnlineRegBool ONLINEREG_CALL FindInfoByCustomerName_s(const char* customerName, OnlineInfo* info) {
  return LookUpIntoCallers(
      info, [customerName](OnlineSlot* image) { return g_onlineTable.FindByCustomerName(customerName, image); });
}

OnlineInfo* ONLINEREG_CALL FindInfoByCustomer(int32_t cardType, const char* cardNo) {
  return LookUpIntoStatic(g_stCustomerInfo, [cardType, cardNo](OnlineSlot* image) {
    return g_onlineTable.FindByCustomer(cardType, cardNo, image);
  });
}

OnlineRegBool ONLINEREG_CALL FindInfoByCustomer_s(int32_t cardType, const char* cardNo, OnlineInfo* info) {
  return LookUpIntoCallers(
      info, [cardType, cardNo](OnlineSlot* image) { return g_onlineTable.FindByCustomer(cardType, cardNo, image); });
}

OnlineInfo* ONLINEREG_CALL FindInfoByICNo(const char* icNo) {
  return LookUpIntoStatic(g_stICNoInfo, [icNo](OnlineSlot* image) { return g_onlineTable.FindByICNo(icNo, image); });
}

OnlineRegBool ONLINEREG_CALL FindInfoByICNo_s(const char* icNo, OnlineInfo* info) {
  return LookUpIntoCallers(info, [icNo](OnlineSlot* image) { return g_onlineTable.FindByICNo(icNo, image); });
}

int32_t ONLINEREG_CALL GetFirstOnlineInfoPos(void) { return Attached() ? g_onlineTable.GetFirstPos() : 0; }

OnlineInfo* ONLINEREG_CALL GetNextOnlineInfo(int32_t* pos) {
  return LookUpIntoStatic(g_stWalkInfo, [pos](OnlineSlot* image) { return g_onlineTable.GetNext(pos, image); });
}

OnlineRegBool ONLINEREG_CALL GetNextOnlineInfo_s(int32_t* pos, OnlineInfo* info) {
  return LookUpIntoCallers(info, [pos](OnlineSlot* image) { return g_onlineTable.GetNext(pos, image); });
}

// ---- Registration and status -------------------------------------------------------------

// The texts are the caller's own for the length of the call; a null one is
// the empty text.
int32_t ONLINEREG_CALL AddUserByQelOnly(const char* ip, const char* hostName, const char* customerName,
                                        int32_t cardType, const char* cardNo, const char* icNo, uint8_t extFlag,
                                        const char* extCode, const char* extText, uint8_t limitUse, int32_t loginTime) {
  if (!Attached()) return OnlineInfoTable::kNoSlot;
  return g_onlineTable.RegisterUser(TextOrEmpty(ip), TextOrEmpty(hostName), TextOrEmpty(customerName), cardType,
                                    TextOrEmpty(cardNo), loginTime, icNo, extFlag, extCode, extText, limitUse);
}

int32_t ONLINEREG_CALL DeleteUserQelOnly(const char* ip, const char*, int32_t logoutTime) {
  if (!Attached()) return OnlineInfoTable::kNoView;
  if (logoutTime == 0) logoutTime = static_cast<int32_t>(time(nullptr));
  return g_onlineTable.RemoveUser(TextOrEmpty(ip), logoutTime);
}

int32_t ONLINEREG_CALL IsUsed(const char* ip, const char*) {
  if (!Attached()) return 0;
  return g_onlineTable.QueryUsed(ip, nullptr, nullptr, nullptr);
}

// The calendar record is what the C runtime's localtime makes of the login
// time in the calling process (its zone, TZ included, and the rules of that
// date), and it is written only for a registered user whose login time
// converts: the runtime refuses times before 1970, and then, or when nobody
// is registered, the record is left as the caller had it. A null record
// takes no calendar; the card type and card prefix are still filled.
int32_t ONLINEREG_CALL IsUsedEx(const char* ip, const char*, int32_t* cardType, char* cardNoHead,
                                OnlineRegSystemTime* loginTime) {
  if (!Attached()) return 0;
  int32_t l_time = 0;
  int32_t used = g_onlineTable.QueryUsed(ip, cardType, cardNoHead, &l_time);
  if (used == 0 || loginTime == nullptr) return used;
  __time32_t moment = l_time;
  struct tm local;
  if (_localtime32_s(&local, &moment) != 0) return used;
  SYSTEMTIME resultTime;
  resultTime.wYear = static_cast<WORD>(local.tm_year + 1900);
  resultTime.wMonth = static_cast<WORD>(local.tm_mon + 1);
  resultTime.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  resultTime.wDay = static_cast<WORD>(local.tm_mday);
  resultTime.wHour = static_cast<WORD>(local.tm_hour);
  resultTime.wMinute = static_cast<WORD>(local.tm_min);
  resultTime.wSecond = static_cast<WORD>(local.tm_sec);
  resultTime.wMilliseconds = 0;
  memcpy(loginTime, &resultTime, sizeof resultTime);
  return used;
}

int32_t ONLINEREG_CALL IsOnline(const char* ip1, const char* ip2) {
  if (IsUsed(ip2, "") == 1) return 1;
  if (IsUsed(ip1, "") == 1) return 2;
  return 0;
}

int32_t ONLINEREG_CALL IsLimitUseByIP(const char* ip) { return Attached() ? g_onlineTable.IsLimitUse(ip) : 0; }

uint8_t ONLINEREG_CALL getLimitIPInfoByIP(const char* ip) {
  if (!Attached()) return 0;
  OnlineSlot stInfo;
  memset(&stInfo, 0, sizeof stInfo);
  if (g_onlineTable.FindByIP(ip, &stInfo, 0) == 0) return 0;
  return stInfo.limitUse;
}

int32_t ONLINEREG_CALL FindIPIsShowedCallbroad(uint32_t Ipaddr) {
  if (!Attached()) return -1;
  // The dotted text of the address, made here rather than in a buffer that
  // other threads share.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&Ipaddr);
  char sIP[16];
  snprintf(sIP, sizeof sIP, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  OnlineSlot stInfo;
  memset(&stInfo, 0, sizeof stInfo);
  if (g_onlineTable.FindByIP(sIP, &stInfo, 1) == 0) return -1;
  return stInfo.callbroadShown == 1 ? 1 : 0;
}

int32_t ONLINEREG_CALL GetOnlineCount(void) { return Attached() ? g_onlineTable.CountOnline() : 0; }

int32_t ONLINEREG_CALL GetRegistCount(void) { return GetOnlineCount(); }

// ---- The registration-event queue and the host-name map -----------------------------------

HostMachInfo* ONLINEREG_CALL GetNewHostMachInfo(void) {
  if (!Attached()) return nullptr;
  HostMachInfo stLocalInfo;
  memset(&stLocalInfo, 0, sizeof stLocalInfo);
  if (g_onlineTable.TakeHostMachInfo(&stLocalInfo) == 0) return nullptr;
  // Field by field: the byte after each text's bound stays zero.
  OnlineInfo& user = g_stHostMachInfo.user;
  CopyField(user.ip, stLocalInfo.user.ip, 18);
  CopyField(user.hostName, stLocalInfo.user.hostName, 10);
  CopyField(user.customerName, stLocalInfo.user.customerName, 30);
  user.cardType = stLocalInfo.user.cardType;
  CopyField(user.cardNo, stLocalInfo.user.cardNo, 18);
  user.loginTime = stLocalInfo.user.loginTime;
  CopyField(user.icNo, stLocalInfo.user.icNo, 18);
  user.extFlag = stLocalInfo.user.extFlag;
  CopyField(user.extCode, stLocalInfo.user.extCode, 7);
  CopyField(user.extText, stLocalInfo.user.extText, 30);
  g_stHostMachInfo.online = stLocalInfo.online;
  g_stHostMachInfo.onlineTime = stLocalInfo.onlineTime;
  g_stHostMachInfo.offlineTime = stLocalInfo.offlineTime;
  return &g_stHostMachInfo;
}

int32_t ONLINEREG_CALL InsertHostNameWithIP(const char* ip, const char* hostName) {
  if (!Attached()) return HostNameMap::kNotStored;
  return g_hostNameMap.Insert(ip, hostName);
}

int32_t ONLINEREG_CALL GetHostNameByIP(const char* ip, char* buffer, int32_t size) {
  if (!Attached()) return HostNameMap::kNotFound;
  return g_hostNameMap.GetName(ip, buffer, size);
}

// ---- The registration log -------------------------------------------------------------------

// ---- The registration log ------------------------------------------------------------------

OnlineRegBool ONLINEREG_CALL OpenClientRegFile(int32_t day, int32_t) {
  return Attached() && g_clientRegLog.OpenDay(false, day);
}

OnlineRegBool ONLINEREG_CALL OpenClientRegLogFile(const char* path) {
  return Attached() && g_clientRegLog.OpenPath(path);
}

void ONLINEREG_CALL CloseClientRegFile(void) {
  if (Attached()) g_clientRegLog.Close();
}

int32_t ONLINEREG_CALL GetFirstClientRegPos(void) { return Attached() ? g_clientRegLog.FirstPos() : 0; }

void* ONLINEREG_CALL GetNextClientReg(int32_t* pos) {
  if (!Attached()) return nullptr;
  ClientRegLog::Hold hold(g_clientRegLog);
  return hold ? ShortFormOf(g_clientRegLog.NextRecord(pos)) : nullptr;
}

OnlineRegBool ONLINEREG_CALL GetNextClientRegEx(int32_t* pos, void* item) {
  if (!Attached() || item == nullptr) return false;
  ClientRegLog::Hold hold(g_clientRegLog);
  const ClientRegItem* record = hold ? g_clientRegLog.NextRecord(pos) : nullptr;
  if (record == nullptr) return false;
  memcpy(item, record, sizeof *record);
  return true;
}

void* ONLINEREG_CALL GetClientRegByOffset(void) {
  if (!Attached()) return nullptr;
  ClientRegLog::Hold hold(g_clientRegLog);
  return hold ? ShortFormOf(g_clientRegLog.ReadAtOffset()) : nullptr;
}

OnlineRegBool ONLINEREG_CALL RefreshClientRegOffset(void) { return Attached() && g_clientRegLog.AdvanceOffset(); }

OnlineRegBool ONLINEREG_CALL ResetClientRegOffset(void) { return Attached() && g_clientRegLog.ResetOffset(); }

// Last of the library's static objects: where the platform's loader does not
// call DllMain, this does, after every object above is constructed.
static LibraryEntryCaller g_entryCaller(DllMain);
