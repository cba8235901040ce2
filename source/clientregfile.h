#pragma once
// The client registration log: one file per local day, a plain 100-byte
// header followed by 150-byte records, each enciphered on its own. Every
// registration and removal appends a record; callers read the log back by
// walking a file or as a queue whose read offset lives in today's header.
//
// All processes append to the same files and share that offset, and all
// threads of a process share the one open file, so every operation runs
// under one named mutex that the log of every process opens.

#include <cstddef>
#include <cstdint>
#include <string>

#include "encryptutil_pub.h"
#include "winapi.h"

#pragma pack(push, 1)

struct ClientRegFileHead {
  char signature[50];  // the signature text, then zero bytes
  int32_t readOffset;  // next record of the queue; 0 means not yet set (100)
  char reserved54[46];
};

// Texts are zero-filled and keep at most their width minus one characters.
struct ClientRegItem {
  uint32_t ipAddress;  // network byte order: the first octet comes first
  char hostName[30];
  char customerName[30];
  uint8_t cardType;
  char cardNo[30];
  int32_t logTime;  // seconds since 1970-01-01 UTC, when written
  uint8_t online;   // 1 registration, 0 removal
  char icNo[20];    // the short form that the plain exports return ends before this
  uint8_t extFlag;
  char reserved121[29];
};

#pragma pack(pop)

static_assert(sizeof(ClientRegFileHead) == 100, "log header layout");
static_assert(offsetof(ClientRegFileHead, signature) == 0, "log header layout");
static_assert(offsetof(ClientRegFileHead, readOffset) == 50, "log header layout");
static_assert(offsetof(ClientRegFileHead, reserved54) == 54, "log header layout");

static_assert(sizeof(ClientRegItem) == 150, "log record layout");
static_assert(offsetof(ClientRegItem, ipAddress) == 0, "log record layout");
static_assert(offsetof(ClientRegItem, hostName) == 4, "log record layout");
static_assert(offsetof(ClientRegItem, customerName) == 34, "log record layout");
static_assert(offsetof(ClientRegItem, cardType) == 64, "log record layout");
static_assert(offsetof(ClientRegItem, cardNo) == 65, "log record layout");
static_assert(offsetof(ClientRegItem, logTime) == 95, "log record layout");
static_assert(offsetof(ClientRegItem, online) == 99, "log record layout");
static_assert(offsetof(ClientRegItem, icNo) == 100, "log record layout");
static_assert(offsetof(ClientRegItem, extFlag) == 120, "log record layout");
static_assert(offsetof(ClientRegItem, reserved121) == 121, "log record layout");

namespace clientreglog {
constexpr char kSignature[] = "quandrelt network technology(@copyright)";
constexpr char kRegistryKey[] = "SOFTWARE\\QEL Network\\bar";
constexpr char kRegistryValue[] = "LogPath";
constexpr char kSystemSubdirectory[] = "\\RLog";
constexpr char kNameFormat[] = "%s\\u%04d%02d%02d.rhg";
constexpr char kMutexName[] = "_QEL_CLIENTREG_LOG_MUTEX";
constexpr DWORD kLockWaitMs = 500;
constexpr int32_t kHeadSize = sizeof(ClientRegFileHead);
constexpr int32_t kItemSize = sizeof(ClientRegItem);
static_assert(kItemSize == logcipher::kRecordLength, "one record, one keystream");
constexpr size_t kShortItemSize = offsetof(ClientRegItem, icNo);
constexpr int32_t kFirstRecordEnd = kHeadSize + kItemSize;
constexpr size_t kNameBufferSize = 256;
constexpr DWORD kValueBufferSize = 260;
constexpr int kOpenAttempts = 5;
}  // namespace clientreglog

class ClientRegLog {
 public:
  ClientRegLog();
  virtual ~ClientRegLog();
  ClientRegLog(const ClientRegLog&) = delete;
  ClientRegLog& operator=(const ClientRegLog&) = delete;

  // Opens the mutex that the logs of all processes share. Until it is open
  // every operation below that takes the lock fails and touches nothing.
  bool Init();

  // Holds the log's mutex for a scope, so that a caller can use what an
  // operation returned (m_stItem) before another thread reads over it. The
  // mutex is recursive, so the operations inside take it again freely.
  class Hold {
   public:
    explicit Hold(ClientRegLog& log) : m_log(log), m_bHeld(log.Lock()) {}
    ~Hold() {
      if (m_bHeld) m_log.Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return m_bHeld; }

   private:
    ClientRegLog& m_log;
    bool m_bHeld;
  };

  // ---- Files. Each takes the lock; false when it cannot within 500 ms.
  // Opens the file of the local date of `day` (0: now); with `bCreate` a
  // missing one is created. An existing file that cannot be opened or is
  // not a log is never replaced.
  bool OpenDay(bool bCreate, int32_t day);
  // Opens an existing log by path. Fails while a file is open, leaving it
  // open; a file that is no log stays open too, until Close.
  bool OpenPath(const char* pszPath);
  void Close();

  // ---- Writer and readers. Each takes the lock.
  // Appends one enciphered record to today's file, creating it if needed.
  // True only when the whole record reached the file.
  bool WriteRecord(const char* customerName, uint8_t cardType, const char* cardNo, uint32_t ipAddress,
                   const char* hostName, uint8_t online, const char* icNo, uint8_t extFlag);
  // 1 when the open file holds a whole record, else 0.
  int32_t FirstPos();
  // The record at *pos (1 is the first) of the open file, deciphered into
  // m_stItem; *pos moves on, to 0 after the last whole record. Null and 0
  // when there is none; null with *pos kept when the lock was not free.
  const ClientRegItem* NextRecord(int32_t* pos);
  // The queue over today's file: the record at the header's read offset,
  // that offset moved on by one record, and that offset moved to the end.
  const ClientRegItem* ReadAtOffset();
  bool AdvanceOffset();
  bool ResetOffset();

  // ---- Parts of the above, for callers that hold the lock (or share the
  // log with no other thread or process, as tests do).
  // Resolves the log directory and creates it, every level of it.
  std::string LogDirectory();
  // The name of the file of m_fileTime's local date, cut to nSize - 1.
  bool BuildFileName(char* pszName, size_t nSize);
  bool CreateLogFile(const char* pszName);
  bool VerifySignature();
  bool ReadHeader(ClientRegFileHead* pHead);
  bool WriteHeader(const ClientRegFileHead* pHead);
  // The size of the open file, -1 with none open or past what an int32
  // offset reaches.
  int32_t FileSize();
  void SetFileDay(int32_t fileTime) { m_fileTime = fileTime; }
  bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

 private:
  bool Lock();
  void Unlock();
  void CloseFile();
  // Up to five attempts to open an existing file. *pbMissing tells that it
  // is not there at all, so that creating it can follow.
  bool OpenExisting(const char* pszPath, bool* pbMissing);
  bool ReadAt(int32_t offset, void* pBuffer, DWORD nBytes);
  bool WriteAt(int32_t offset, const void* pBuffer, DWORD nBytes);
  bool DecipherAt(int32_t offset);
  bool Append(const uint8_t* pRecord);
  template <class Next>
  bool MoveReadOffset(Next next);

  HANDLE m_hFile;
  ClientRegItem m_stItem;  // the last record read, deciphered
  int32_t m_fileTime;      // the day of the last OpenDay
  HANDLE m_hMutex;
};
