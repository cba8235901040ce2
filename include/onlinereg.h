/*
 * onlinereg: the shared table of the users online at a site's client PCs,
 * its registration-event queue, its IP-to-host-name map and its daily
 * registration log, as a program calls them.
 *
 * This is the one header a caller includes, from C (C89 onwards) or C++, on
 * Windows (onlinereg.dll, linked through libonlinereg.dll.a or
 * onlinereg.lib) and on Linux (libonlinereg.so). It pulls in nothing but the
 * C library's <stddef.h> and <stdint.h>.
 *
 * Every text is a NUL-terminated string of single-byte characters. Times are
 * signed 32-bit counts of seconds since 1970-01-01 00:00:00 UTC; a time
 * argument of 0 means now. Booleans are one byte, 1 true and 0 false.
 *
 * Any thread of any process may call any function at any time. The records
 * that the functions without the _s suffix return pointers to belong to the
 * library, one per function and per process, and are overwritten by that
 * function's next successful call from any thread: a program that calls one
 * of them from several threads serialises those calls itself, or uses the
 * _s form, which writes into the caller's own record.
 */
#ifndef ONLINEREG_H
#define ONLINEREG_H

#include <stddef.h>
#include <stdint.h>

/*
 * ONLINEREG_CALL is the calling convention of every function: stdcall on
 * 32-bit Windows (the callee removes the arguments), the platform's own
 * elsewhere. ONLINEREG_API imports the functions from the DLL on Windows;
 * the library defines ONLINEREG_BUILDING while it builds itself.
 */
#if defined(_WIN32) && !defined(_WIN64)
#define ONLINEREG_CALL __stdcall
#else
#define ONLINEREG_CALL
#endif
#if defined(_WIN32) && !defined(ONLINEREG_BUILDING)
#define ONLINEREG_API __declspec(dllimport)
#else
#define ONLINEREG_API
#endif

/* The library's version, as its packages carry it. */
#define ONLINEREG_VERSION_MAJOR 1
#define ONLINEREG_VERSION_MINOR 0
#define ONLINEREG_VERSION_PATCH 0

/* Compile-time checks of the records' layouts, from C89 on. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ONLINEREG_CHECK(condition, name) static_assert(condition, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ONLINEREG_CHECK(condition, name) _Static_assert(condition, #name)
#else
#define ONLINEREG_CHECK(condition, name) typedef char onlinereg_check_##name[(condition) ? 1 : -1]
#endif

/* ---- Records ------------------------------------------------------------------------------ */

#pragma pack(push, 1)

/*
 * A registered user, 147 bytes with no gaps (the int32 fields sit at odd
 * offsets), integers little-endian.
 *
 * The library fills each text up to the bound given below: the characters,
 * then NUL bytes up to the bound. The byte after the bound (offsets 18, 29,
 * 60, 83, 106, 115 and 146) is never written. In a record the library
 * returns a pointer to, that byte is always 0, so every text ends with a
 * NUL. In the caller's own record (the _s functions) it keeps what the
 * caller put there: clear the record first, and a text that fills its whole
 * bound ends with a NUL too.
 */
typedef struct OnlineInfo {
  char ip[19];           /* 0, 19 bytes: address text, up to 18 characters */
  char hostName[11];     /* 19, 11 bytes: up to 10 characters */
  char customerName[31]; /* 30, 31 bytes: up to 30 characters */
  int32_t cardType;      /* 61, 4 bytes: 1 to 100 */
  char cardNo[19];       /* 65, 19 bytes: up to 18 characters */
  int32_t loginTime;     /* 84, 4 bytes: seconds since 1970-01-01 UTC */
  char icNo[19];         /* 88, 19 bytes: up to 18 characters, empty when none */
  uint8_t extFlag;       /* 107, 1 byte: the caller's own flag, stored as given */
  char extCode[8];       /* 108, 8 bytes: up to 7 characters */
  char extText[31];      /* 116, 31 bytes: up to 30 characters */
} OnlineInfo;

/*
 * A registration or removal event, 156 bytes: the user as registered, then
 * the event. Every text of `user` ends with a NUL.
 */
typedef struct HostMachInfo {
  OnlineInfo user;     /* 0, 147 bytes */
  uint8_t online;      /* 147, 1 byte: ONLINEREG_EVENT_REGISTRATION or ONLINEREG_EVENT_REMOVAL */
  int32_t onlineTime;  /* 148, 4 bytes: the user's login time */
  int32_t offlineTime; /* 152, 4 bytes: the removal's time; 0 for a registration */
} HostMachInfo;

/*
 * A record of the registration log, 150 bytes, as GetNextClientRegEx
 * copies it into the caller's buffer. GetNextClientReg and
 * GetClientRegByOffset hand out its first ONLINEREG_LOG_SHORT_SIZE bytes
 * only (`ipAddress` to `online`): read no further through their pointer.
 * Each text keeps at most its width minus one characters and always ends
 * with a NUL.
 */
typedef struct ClientRegRecord {
  uint32_t ipAddress;    /* 0, 4 bytes: network byte order (first octet first); all ones for no valid address */
  char hostName[30];     /* 4, 30 bytes */
  char customerName[30]; /* 34, 30 bytes */
  uint8_t cardType;      /* 64, 1 byte: the user's card type */
  char cardNo[30];       /* 65, 30 bytes */
  int32_t logTime;       /* 95, 4 bytes: when the record was written, seconds since 1970-01-01 UTC */
  uint8_t online;        /* 99, 1 byte: 1 registration, 0 removal */
  char icNo[20];         /* 100, 20 bytes: empty when none */
  uint8_t extFlag;       /* 120, 1 byte */
  uint8_t reserved[29];  /* 121, 29 bytes: 0 */
} ClientRegRecord;

/*
 * A login time as local calendar time, with the layout of the Windows
 * SYSTEMTIME (so a Windows program may pass its own SYSTEMTIME, cast), under
 * a name of its own so that both headers can be included together.
 */
typedef struct OnlineRegSystemTime {
  uint16_t wYear;         /* 0: four digits */
  uint16_t wMonth;        /* 2: 1 to 12 */
  uint16_t wDayOfWeek;    /* 4: 0 (Sunday) to 6 */
  uint16_t wDay;          /* 6: 1 to 31 */
  uint16_t wHour;         /* 8: 0 to 23 */
  uint16_t wMinute;       /* 10 */
  uint16_t wSecond;       /* 12 */
  uint16_t wMilliseconds; /* 14: always 0 */
} OnlineRegSystemTime;

#pragma pack(pop)

#define ONLINEREG_LOG_SHORT_SIZE 100 /* bytes of a log record that the plain log functions hand out */
#define ONLINEREG_CARD_NO_HEAD_SIZE 3 /* bytes of the card number that IsUsedEx writes */

ONLINEREG_CHECK(sizeof(OnlineInfo) == 147, OnlineInfo_size);
ONLINEREG_CHECK(offsetof(OnlineInfo, ip) == 0, OnlineInfo_ip);
ONLINEREG_CHECK(offsetof(OnlineInfo, hostName) == 19, OnlineInfo_hostName);
ONLINEREG_CHECK(offsetof(OnlineInfo, customerName) == 30, OnlineInfo_customerName);
ONLINEREG_CHECK(offsetof(OnlineInfo, cardType) == 61, OnlineInfo_cardType);
ONLINEREG_CHECK(offsetof(OnlineInfo, cardNo) == 65, OnlineInfo_cardNo);
ONLINEREG_CHECK(offsetof(OnlineInfo, loginTime) == 84, OnlineInfo_loginTime);
ONLINEREG_CHECK(offsetof(OnlineInfo, icNo) == 88, OnlineInfo_icNo);
ONLINEREG_CHECK(offsetof(OnlineInfo, extFlag) == 107, OnlineInfo_extFlag);
ONLINEREG_CHECK(offsetof(OnlineInfo, extCode) == 108, OnlineInfo_extCode);
ONLINEREG_CHECK(offsetof(OnlineInfo, extText) == 116, OnlineInfo_extText);

ONLINEREG_CHECK(sizeof(HostMachInfo) == 156, HostMachInfo_size);
ONLINEREG_CHECK(offsetof(HostMachInfo, user) == 0, HostMachInfo_user);
ONLINEREG_CHECK(offsetof(HostMachInfo, online) == 147, HostMachInfo_online);
ONLINEREG_CHECK(offsetof(HostMachInfo, onlineTime) == 148, HostMachInfo_onlineTime);
ONLINEREG_CHECK(offsetof(HostMachInfo, offlineTime) == 152, HostMachInfo_offlineTime);

ONLINEREG_CHECK(sizeof(ClientRegRecord) == 150, ClientRegRecord_size);
ONLINEREG_CHECK(offsetof(ClientRegRecord, ipAddress) == 0, ClientRegRecord_ipAddress);
ONLINEREG_CHECK(offsetof(ClientRegRecord, hostName) == 4, ClientRegRecord_hostName);
ONLINEREG_CHECK(offsetof(ClientRegRecord, customerName) == 34, ClientRegRecord_customerName);
ONLINEREG_CHECK(offsetof(ClientRegRecord, cardType) == 64, ClientRegRecord_cardType);
ONLINEREG_CHECK(offsetof(ClientRegRecord, cardNo) == 65, ClientRegRecord_cardNo);
ONLINEREG_CHECK(offsetof(ClientRegRecord, logTime) == 95, ClientRegRecord_logTime);
ONLINEREG_CHECK(offsetof(ClientRegRecord, online) == 99, ClientRegRecord_online);
ONLINEREG_CHECK(offsetof(ClientRegRecord, icNo) == ONLINEREG_LOG_SHORT_SIZE, ClientRegRecord_icNo);
ONLINEREG_CHECK(offsetof(ClientRegRecord, extFlag) == 120, ClientRegRecord_extFlag);
ONLINEREG_CHECK(offsetof(ClientRegRecord, reserved) == 121, ClientRegRecord_reserved);

ONLINEREG_CHECK(sizeof(OnlineRegSystemTime) == 16, OnlineRegSystemTime_size);
ONLINEREG_CHECK(offsetof(OnlineRegSystemTime, wDayOfWeek) == 4, OnlineRegSystemTime_wDayOfWeek);
ONLINEREG_CHECK(offsetof(OnlineRegSystemTime, wMilliseconds) == 14, OnlineRegSystemTime_wMilliseconds);

/* ---- Results ------------------------------------------------------------------------------ */

/* A one-byte boolean: 1 true, 0 false. */
typedef uint8_t OnlineRegBool;

/* AddUserByQelOnly. The checks are made in the order ip, cardNo, customerName, cardType. */
enum {
  ONLINEREG_REGISTERED = 0,          /* registered */
  ONLINEREG_BAD_IP = 1,              /* ip longer than 19 characters; nothing changed */
  ONLINEREG_BAD_CUSTOMER_NAME = 3,   /* customerName empty or longer than 30 characters; nothing changed */
  ONLINEREG_BAD_CARD_TYPE = 4,       /* cardType below 1 or above 100; nothing changed */
  ONLINEREG_BAD_CARD_NO = 5,         /* cardNo empty or longer than 18 characters; nothing changed */
  ONLINEREG_LOG_NOT_WRITTEN = 8,     /* registered, but the log record could not be written */
  ONLINEREG_TABLE_FULL = 9           /* nobody registered: no free slot, or the table could not be had */
};

/* DeleteUserQelOnly. */
enum {
  ONLINEREG_REMOVED = 0,   /* removed, and also when nobody was registered under the address */
  ONLINEREG_NO_TABLE = 8   /* nothing removed: the table could not be had */
};

/* InsertHostNameWithIP. */
enum {
  ONLINEREG_HOST_STORED = 0,    /* stored */
  ONLINEREG_HOST_BAD_IP = 1,    /* ip longer than 19 characters; nothing stored */
  ONLINEREG_HOST_BAD_NAME = 2,  /* hostName empty or longer than 30 characters; nothing stored */
  ONLINEREG_HOST_NOT_STORED = 3 /* nothing stored: the map could not be had */
};

/* GetHostNameByIP. */
enum {
  ONLINEREG_HOST_FOUND = 0,    /* found: the name is in the buffer */
  ONLINEREG_HOST_NOT_FOUND = 1 /* not found, or a size below 1: the buffer is untouched */
};

/* FindIPIsShowedCallbroad. */
enum {
  ONLINEREG_NOT_REGISTERED = -1, /* nobody is registered under the address */
  ONLINEREG_FIRST_SHOWN = 0,     /* registered and not shown before; now marked shown */
  ONLINEREG_SHOWN_BEFORE = 1     /* registered and already shown */
};

/* IsOnline. */
enum {
  ONLINEREG_NEITHER_ONLINE = 0, /* neither address is registered */
  ONLINEREG_SECOND_ONLINE = 1,  /* the second address is registered (the first may be too) */
  ONLINEREG_FIRST_ONLINE = 2    /* only the first address is registered */
};

/* HostMachInfo.online and ClientRegRecord.online. */
enum {
  ONLINEREG_EVENT_REMOVAL = 0,
  ONLINEREG_EVENT_REGISTRATION = 1
};

/* ---- Functions ---------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Kept for older callers: they read no argument, change nothing and always
   return 0 (CheckUserID: 1). */
ONLINEREG_API int32_t ONLINEREG_CALL AddUser(uint32_t unused1, uint32_t unused2, uint32_t unused3, uint32_t unused4,
                                             uint32_t unused5, uint32_t unused6, uint32_t unused7, uint32_t unused8);
ONLINEREG_API int32_t ONLINEREG_CALL DeleteUser(uint32_t unused1, uint32_t unused2);
ONLINEREG_API int32_t ONLINEREG_CALL CheckUserID(uint32_t unused1, uint32_t unused2);
ONLINEREG_API int32_t ONLINEREG_CALL ClearRegistCount(void);
ONLINEREG_API int32_t ONLINEREG_CALL AddUserEx(uint32_t unused1, uint32_t unused2, uint32_t unused3, uint32_t unused4,
                                               uint32_t unused5, uint32_t unused6, uint32_t unused7, uint32_t unused8,
                                               uint32_t unused9);

/*
 * Lookups: the first registered user whose key matches (ip, cardNo and icNo
 * exactly; hostName and customerName ignoring letter case; a cardType of 0
 * matches any type). FindInfoByHostName tries once more with the part of
 * the name before its first '.'. The plain forms return the library's
 * record, or null when nobody matches (the record then keeps its previous
 * content); the _s forms fill the caller's record, which may be null, and
 * return 1 when somebody matches, 0 leaving the record untouched.
 */
ONLINEREG_API OnlineInfo* ONLINEREG_CALL FindInfoByIP(const char* ip);
ONLINEREG_API OnlineInfo* ONLINEREG_CALL FindInfoByHostName(const char* hostName);
ONLINEREG_API OnlineInfo* ONLINEREG_CALL FindInfoByCustomer(int32_t cardType, const char* cardNo);
ONLINEREG_API OnlineInfo* ONLINEREG_CALL FindInfoByCustomerName(const char* customerName);
ONLINEREG_API OnlineInfo* ONLINEREG_CALL FindInfoByICNo(const char* icNo);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL FindInfoByIP_s(const char* ip, OnlineInfo* info);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL FindInfoByHostName_s(const char* hostName, OnlineInfo* info);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL FindInfoByCustomer_s(int32_t cardType, const char* cardNo,
                                                                OnlineInfo* info);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL FindInfoByCustomerName_s(const char* customerName, OnlineInfo* info);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL FindInfoByICNo_s(const char* icNo, OnlineInfo* info);

/*
 * The walk over every registered user: pos = GetFirstOnlineInfoPos(), then
 * GetNextOnlineInfo(&pos) (or GetNextOnlineInfo_s) until it returns null
 * (0); pos is then 0. A position of 0 ends the walk at once.
 */
ONLINEREG_API int32_t ONLINEREG_CALL GetFirstOnlineInfoPos(void);
ONLINEREG_API OnlineInfo* ONLINEREG_CALL GetNextOnlineInfo(int32_t* pos);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL GetNextOnlineInfo_s(int32_t* pos, OnlineInfo* info);

/*
 * Registers a user under ip, replacing any earlier registration there; the
 * result is one of ONLINEREG_REGISTERED ... ONLINEREG_TABLE_FULL. Null texts
 * count as empty (so a null customerName or cardNo is refused); icNo,
 * extCode and extText may be null. Each registration queues an event and
 * writes a log record.
 */
ONLINEREG_API int32_t ONLINEREG_CALL AddUserByQelOnly(const char* ip, const char* hostName, const char* customerName,
                                                      int32_t cardType, const char* cardNo, const char* icNo,
                                                      uint8_t extFlag, const char* extCode, const char* extText,
                                                      uint8_t limitUse, int32_t loginTime);
/* Removes every registration under ip (hostName is not read): ONLINEREG_REMOVED or ONLINEREG_NO_TABLE. */
ONLINEREG_API int32_t ONLINEREG_CALL DeleteUserQelOnly(const char* ip, const char* hostName, int32_t logoutTime);

/* 1 when a user is registered under ip, else 0. The second text is not read. */
ONLINEREG_API int32_t ONLINEREG_CALL IsUsed(const char* ip, const char* unused);
/*
 * IsUsed that also gives, for a registered user, the card type, the first
 * ONLINEREG_CARD_NO_HEAD_SIZE bytes of the card number (NUL-filled, not
 * terminated) and the login time as local calendar time; null pointers are
 * skipped. When nobody is registered, nothing is written.
 */
ONLINEREG_API int32_t ONLINEREG_CALL IsUsedEx(const char* ip, const char* unused, int32_t* cardType,
                                              char* cardNoHead, OnlineRegSystemTime* loginTime);
/* ONLINEREG_SECOND_ONLINE, ONLINEREG_FIRST_ONLINE or ONLINEREG_NEITHER_ONLINE. */
ONLINEREG_API int32_t ONLINEREG_CALL IsOnline(const char* ip1, const char* ip2);
/* 1 when the user registered under ip has the limit flag 1, else 0. */
ONLINEREG_API int32_t ONLINEREG_CALL IsLimitUseByIP(const char* ip);
/* The limit flag as registered (any byte), 0 when nobody is registered under ip. */
ONLINEREG_API uint8_t ONLINEREG_CALL getLimitIPInfoByIP(const char* ip);
/*
 * Tests and sets the shown mark of the user registered under an address
 * given as 32 bits in network byte order (the first octet in the lowest
 * byte in memory): ONLINEREG_NOT_REGISTERED, ONLINEREG_FIRST_SHOWN or
 * ONLINEREG_SHOWN_BEFORE.
 */
ONLINEREG_API int32_t ONLINEREG_CALL FindIPIsShowedCallbroad(uint32_t Ipaddr);
/* The number of registered users (both). */
ONLINEREG_API int32_t ONLINEREG_CALL GetOnlineCount(void);
ONLINEREG_API int32_t ONLINEREG_CALL GetRegistCount(void);

/*
 * Takes the oldest event that no process of the host has taken yet: the
 * library's record, or null when none waits. Each event is handed out once.
 */
ONLINEREG_API HostMachInfo* ONLINEREG_CALL GetNewHostMachInfo(void);
/* Stores the first 15 characters of hostName for ip: ONLINEREG_HOST_STORED ... ONLINEREG_HOST_NOT_STORED. */
ONLINEREG_API int32_t ONLINEREG_CALL InsertHostNameWithIP(const char* ip, const char* hostName);
/*
 * The name stored for ip into buffer, at most size - 1 bytes: the last byte
 * of the buffer is never written, so a name as long as that is not
 * terminated. ONLINEREG_HOST_FOUND or ONLINEREG_HOST_NOT_FOUND.
 */
ONLINEREG_API int32_t ONLINEREG_CALL GetHostNameByIP(const char* ip, char* buffer, int32_t size);

/*
 * The registration log, one file per local day. A walk: OpenClientRegFile
 * (day 0: today) or OpenClientRegLogFile (a file by path), then
 * pos = GetFirstClientRegPos() and GetNextClientReg(&pos) or
 * GetNextClientRegEx(&pos, &record) while pos is not 0, then
 * CloseClientRegFile. GetNextClientReg returns the library's copy of the
 * record's first ONLINEREG_LOG_SHORT_SIZE bytes (a ClientRegRecord cut
 * short), GetNextClientRegEx fills the caller's buffer of at least 150
 * bytes (a ClientRegRecord).
 *
 * A queue over today's file, shared by every process: GetClientRegByOffset
 * gives the record at the read offset kept in the file (the same record
 * until the offset moves), RefreshClientRegOffset moves the offset past it,
 * ResetClientRegOffset skips to the end.
 */
ONLINEREG_API OnlineRegBool ONLINEREG_CALL OpenClientRegFile(int32_t day, int32_t reserved);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL OpenClientRegLogFile(const char* path);
ONLINEREG_API void ONLINEREG_CALL CloseClientRegFile(void);
ONLINEREG_API int32_t ONLINEREG_CALL GetFirstClientRegPos(void);
ONLINEREG_API void* ONLINEREG_CALL GetNextClientReg(int32_t* pos);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL GetNextClientRegEx(int32_t* pos, void* item);
ONLINEREG_API void* ONLINEREG_CALL GetClientRegByOffset(void);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL RefreshClientRegOffset(void);
ONLINEREG_API OnlineRegBool ONLINEREG_CALL ResetClientRegOffset(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ONLINEREG_H */
