#pragma once
// The library's exported interface: 40 functions at ordinals 1-15 and 17-41
// (onlinereg.def fixes names and ordinals), stdcall, plain names, and the
// records they hand out.

#include <cstddef>
#include <cstdint>

#include "winapi.h"

#pragma pack(push, 1)

// A registered user as the lookups hand it out. Each text is filled up to
// its bound (18, 10, 30, 18, 18, 7, 30 characters); the byte after the bound
// is never written by the library.
struct OnlineInfo {
  char ip[19];
  char hostName[11];
  char customerName[31];
  int32_t cardType;
  char cardNo[19];
  int32_t loginTime;  // seconds since 1970-01-01 UTC
  char icNo[19];
  uint8_t extFlag;
  char extCode[8];
  char extText[31];
};

// A registration or removal event as GetNewHostMachInfo hands it out.
struct HostMachInfo {
  OnlineInfo user;
  uint8_t online;        // 1 registration, 0 removal
  int32_t onlineTime;    // the user's login time
  int32_t offlineTime;   // the removal time; 0 for a registration
};

#pragma pack(pop)

static_assert(sizeof(HostMachInfo) == 156, "HostMachInfo layout");
static_assert(offsetof(HostMachInfo, user) == 0, "HostMachInfo layout");
static_assert(offsetof(HostMachInfo, online) == 147, "HostMachInfo layout");
static_assert(offsetof(HostMachInfo, onlineTime) == 148, "HostMachInfo layout");
static_assert(offsetof(HostMachInfo, offlineTime) == 152, "HostMachInfo layout");

static_assert(sizeof(OnlineInfo) == 147, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, ip) == 0, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, hostName) == 19, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, customerName) == 30, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, cardType) == 61, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, cardNo) == 65, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, loginTime) == 84, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, icNo) == 88, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, extFlag) == 107, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, extCode) == 108, "OnlineInfo layout");
static_assert(offsetof(OnlineInfo, extText) == 116, "OnlineInfo layout");

extern "C" {

// Stubs kept for older callers: they read no argument.
int32_t WINAPI AddUser(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
int32_t WINAPI DeleteUser(DWORD, DWORD);
int32_t WINAPI CheckUserID(DWORD, DWORD);
int32_t WINAPI ClearRegistCount(void);
int32_t WINAPI AddUserEx(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);

// Lookups and the walk.
int32_t WINAPI GetFirstOnlineInfoPos(void);
OnlineInfo* WINAPI GetNextOnlineInfo(int32_t* pos);
OnlineInfo* WINAPI FindInfoByIP(const char* ip);
OnlineInfo* WINAPI FindInfoByHostName(const char* hostName);
OnlineInfo* WINAPI FindInfoByCustomer(int32_t cardType, const char* cardNo);
OnlineInfo* WINAPI FindInfoByCustomerName(const char* customerName);
OnlineInfo* WINAPI FindInfoByICNo(const char* icNo);
bool WINAPI FindInfoByIP_s(const char* ip, OnlineInfo* info);
bool WINAPI FindInfoByHostName_s(const char* hostName, OnlineInfo* info);
bool WINAPI FindInfoByCustomer_s(int32_t cardType, const char* cardNo, OnlineInfo* info);
bool WINAPI FindInfoByCustomerName_s(const char* customerName, OnlineInfo* info);
bool WINAPI FindInfoByICNo_s(const char* icNo, OnlineInfo* info);
bool WINAPI GetNextOnlineInfo_s(int32_t* pos, OnlineInfo* info);

// Registration and status.
int32_t WINAPI AddUserByQelOnly(const char* ip, const char* hostName, const char* customerName, int32_t cardType,
                                const char* cardNo, const char* icNo, BYTE extFlag, const char* extCode,
                                const char* extText, BYTE limitUse, int32_t loginTime);
int32_t WINAPI DeleteUserQelOnly(const char* ip, const char* hostName, int32_t logoutTime);
int32_t WINAPI IsUsed(const char* ip, const char* unused);
int32_t WINAPI IsUsedEx(const char* ip, const char* unused, int32_t* cardType, char* cardNoHead,
                        SYSTEMTIME* loginTime);
int32_t WINAPI IsOnline(const char* ip1, const char* ip2);
int32_t WINAPI IsLimitUseByIP(const char* ip);
BYTE WINAPI getLimitIPInfoByIP(const char* ip);
int32_t WINAPI FindIPIsShowedCallbroad(DWORD Ipaddr);
int32_t WINAPI GetOnlineCount(void);
int32_t WINAPI GetRegistCount(void);

// The registration-event queue and the host-name map.
HostMachInfo* WINAPI GetNewHostMachInfo(void);
int32_t WINAPI InsertHostNameWithIP(const char* ip, const char* hostName);
int32_t WINAPI GetHostNameByIP(const char* ip, char* buffer, int32_t size);

// The registration log.
bool WINAPI OpenClientRegFile(int32_t day, int32_t reserved);
bool WINAPI OpenClientRegLogFile(const char* path);
void WINAPI CloseClientRegFile(void);
int32_t WINAPI GetFirstClientRegPos(void);
void* WINAPI GetNextClientReg(int32_t* pos);
bool WINAPI GetNextClientRegEx(int32_t* pos, void* item);
void* WINAPI GetClientRegByOffset(void);
bool WINAPI RefreshClientRegOffset(void);
bool WINAPI ResetClientRegOffset(void);

}  // extern "C"
