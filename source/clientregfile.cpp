#include "clientregfile.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "security.h"

using namespace clientreglog;

namespace {

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  memset(field, 0, N);
  if (text != nullptr) strncpy(field, text, N - 1);
}

// The local calendar date of a time32; none before 1970.
bool LocalDate(int32_t t, SYSTEMTIME* pLocal) {
  if (t < 0) return false;
  const uint64_t kTicksPerSecond = 10000000ULL;
  const uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
  uint64_t ticks = static_cast<uint64_t>(t) * kTicksPerSecond + kTicksFrom1601To1970;
  FILETIME stUtcFile;
  stUtcFile.dwLowDateTime = static_cast<DWORD>(ticks);
  stUtcFile.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME stUtc;
  return FileTimeToSystemTime(&stUtcFile, &stUtc) && SystemTimeToTzSpecificLocalTime(NULL, &stUtc, pLocal);
}

// Where the next record goes: after the last whole one. A tail shorter than
// a record can only be what a writer left when it failed or died half-way;
// it is never delivered, and the next record takes its place rather than
// being stored out of step with every record after it.
int64_t AppendOffset(int32_t size) {
  return kHeadSize + static_cast<int64_t>(size - kHeadSize) / kItemSize * kItemSize;
}

}  // namespace

ClientRegLog::ClientRegLog()
    : m_hFile(INVALID_HANDLE_VALUE), m_stItem(), m_fileTime(0), m_hMutex(nullptr) {}

ClientRegLog::~ClientRegLog() {
  CloseFile();
  if (m_hMutex != nullptr) CloseHandle(m_hMutex);
}

bool ClientRegLog::Init() {
  if (m_hMutex != nullptr) return true;
  OpenToEveryone everyone;
  m_hMutex = CreateMutexA(&everyone.attributes, FALSE, kMutexName);
  return m_hMutex != nullptr;
}

bool ClientRegLog::Lock() {
  if (m_hMutex == nullptr) return false;
  DWORD waited = WaitForSingleObject(m_hMutex, kLockWaitMs);
  // A holder that died mid-way can have left at most a partial record at
  // the end of a file, which no reader delivers and the next append covers.
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void ClientRegLog::Unlock() { ReleaseMutex(m_hMutex); }

// ---- Location --------------------------------------------------------------------------

std::string ClientRegLog::LogDirectory() {
  // One byte more than the value may fill, so that a value of the full
  // size still ends in a zero.
  char szValue[kValueBufferSize + 1];
  memset(szValue, 0, sizeof szValue);
  bool bFound = false;
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
    DWORD dwType = 0;
    DWORD dwSize = kValueBufferSize;
    bFound = RegQueryValueExA(hKey, kRegistryValue, NULL, &dwType, reinterpret_cast<LPBYTE>(szValue), &dwSize) ==
             ERROR_SUCCESS;
    RegCloseKey(hKey);
  }
  if (bFound) {
    // Every level in turn, as CreateDirectoryA makes one level only. Those
    // that exist, and drives, simply fail.
    for (char* p = szValue; *p != '\0'; ++p) {
      if (*p != '\\' || p == szValue) continue;
      *p = '\0';
      CreateDirectoryA(szValue, NULL);
      *p = '\\';
    }
    CreateDirectoryA(szValue, NULL);
    return szValue;
  }
  char szSystem[MAX_PATH + sizeof kSystemSubdirectory];
  memset(szSystem, 0, sizeof szSystem);
  UINT length = GetSystemDirectoryA(szSystem, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) szSystem[0] = '\0';
  strcat(szSystem, kSystemSubdirectory);
  CreateDirectoryA(szSystem, NULL);
  return szSystem;
}

bool ClientRegLog::BuildFileName(char* pszName, size_t nSize) {
  if (pszName == nullptr || nSize == 0) return false;
  SYSTEMTIME stLocal;
  if (!LocalDate(m_fileTime, &stLocal)) return false;
  std::string sDirectory = LogDirectory();
  snprintf(pszName, nSize, kNameFormat, sDirectory.c_str(), stLocal.wYear, stLocal.wMonth, stLocal.wDay);
  return true;
}

// ---- Files -------------------------------------------------------------------------------

bool ClientRegLog::OpenDay(bool bCreate, int32_t day) {
  Hold hold(*this);
  if (!hold) return false;
  m_fileTime = day != 0 ? day : static_cast<int32_t>(time(nullptr));
  CloseFile();
  char szName[kNameBufferSize];
  memset(szName, 0, sizeof szName);
  if (!BuildFileName(szName, sizeof szName)) return false;
  bool bMissing = false;
  if (OpenExisting(szName, &bMissing)) return VerifySignature();
  // A file that is there but would not open is never replaced.
  return bMissing && bCreate && CreateLogFile(szName);
}

bool ClientRegLog::OpenPath(const char* pszPath) {
  Hold hold(*this);
  if (!hold) return false;
  bool bMissing = false;
  return OpenExisting(pszPath, &bMissing) && VerifySignature();
}

bool ClientRegLog::OpenExisting(const char* pszPath, bool* pbMissing) {
  *pbMissing = false;
  // The file already open stays so: the caller closes it first.
  if (pszPath == nullptr || IsOpen()) return false;
  // Default security: the files and folders of the log get the access their
  // folder gives, and their handles are not handed down to child processes.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    m_hFile = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (IsOpen()) return true;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      *pbMissing = true;
      return false;
    }
  }
  return false;
}

// The new file is written whole under a name of its own and then renamed,
// without replacing, to the day's name: no other process ever finds the
// day's file without its header, a writer that dies half-way leaves no
// headless file that would stop the day's log for good, and a file another
// process created meanwhile is opened, never emptied.
bool ClientRegLog::CreateLogFile(const char* pszName) {
  if (pszName == nullptr || IsOpen()) return false;
  char szNewName[kNameBufferSize + 8];
  snprintf(szNewName, sizeof szNewName, "%s.new", pszName);
  HANDLE hNew = CreateFileA(szNewName, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hNew == INVALID_HANDLE_VALUE) return false;
  ClientRegFileHead stHead;
  memset(&stHead, 0, sizeof stHead);
  strncpy(stHead.signature, kSignature, sizeof stHead.signature - 1);
  DWORD written = 0;
  bool bWhole = WriteFile(hNew, &stHead, sizeof stHead, &written, NULL) && written == sizeof stHead;
  // Once a day: the header reaches the disk before the name does.
  bWhole = bWhole && FlushFileBuffers(hNew);
  CloseHandle(hNew);
  bool bPlaced = bWhole && MoveFileA(szNewName, pszName);
  if (!bPlaced) DeleteFileA(szNewName);
  if (!bWhole) return false;
  bool bMissing = false;
  return OpenExisting(pszName, &bMissing) && VerifySignature();
}

bool ClientRegLog::VerifySignature() {
  ClientRegFileHead stHead;
  if (!ReadHeader(&stHead)) return false;
  // The text up to its first zero: the signature and its terminator.
  return memcmp(stHead.signature, kSignature, sizeof kSignature) == 0;
}

bool ClientRegLog::ReadHeader(ClientRegFileHead* pHead) {
  if (pHead == nullptr || !IsOpen() || FileSize() < kHeadSize) return false;
  memset(pHead, 0, sizeof *pHead);
  return ReadAt(0, pHead, sizeof *pHead);
}

bool ClientRegLog::WriteHeader(const ClientRegFileHead* pHead) {
  if (pHead == nullptr || !IsOpen()) return false;
  return WriteAt(0, pHead, sizeof *pHead);
}

int32_t ClientRegLog::FileSize() {
  if (!IsOpen()) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(m_hFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  if (high != 0 || low > 0x7FFFFFFFu) return -1;
  return static_cast<int32_t>(low);
}

void ClientRegLog::Close() {
  Hold hold(*this);
  if (hold) CloseFile();
}

void ClientRegLog::CloseFile() {
  if (!IsOpen()) return;
  CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

bool ClientRegLog::ReadAt(int32_t offset, void* pBuffer, DWORD nBytes) {
  if (SetFilePointer(m_hFile, offset, NULL, FILE_BEGIN) != static_cast<DWORD>(offset)) return false;
  DWORD read = 0;
  return ReadFile(m_hFile, pBuffer, nBytes, &read, NULL) && read == nBytes;
}

// WriteFile hands the bytes to the system, as far as any stream flush
// would; a short or failed write is reported.
bool ClientRegLog::WriteAt(int32_t offset, const void* pBuffer, DWORD nBytes) {
  if (SetFilePointer(m_hFile, offset, NULL, FILE_BEGIN) != static_cast<DWORD>(offset)) return false;
  DWORD written = 0;
  return WriteFile(m_hFile, pBuffer, nBytes, &written, NULL) && written == nBytes;
}

bool ClientRegLog::DecipherAt(int32_t offset) {
  uint8_t szRaw[kItemSize];
  if (!ReadAt(offset, szRaw, sizeof szRaw)) return false;
  logcipher::CryptRecord(szRaw, reinterpret_cast<uint8_t*>(&m_stItem));
  return true;
}

// ---- Writer ------------------------------------------------------------------------------

bool ClientRegLog::WriteRecord(const char* customerName, uint8_t cardType, const char* cardNo, uint32_t ipAddress,
                               const char* hostName, uint8_t online, const char* icNo, uint8_t extFlag) {
  Hold hold(*this);
  if (!hold) return false;
  if (!OpenDay(true, 0)) return false;
  ClientRegItem stItem;
  memset(&stItem, 0, sizeof stItem);
  stItem.ipAddress = ipAddress;
  CopyText(stItem.hostName, hostName);
  CopyText(stItem.customerName, customerName);
  stItem.cardType = cardType;
  CopyText(stItem.cardNo, cardNo);
  stItem.logTime = static_cast<int32_t>(time(nullptr));
  stItem.online = online;
  CopyText(stItem.icNo, icNo);
  stItem.extFlag = extFlag;
  uint8_t szCipher[2 * kItemSize];
  memset(szCipher, 0, sizeof szCipher);
  logcipher::CryptRecord(reinterpret_cast<const uint8_t*>(&stItem), szCipher);
  bool bWritten = Append(szCipher);
  CloseFile();
  return bWritten;
}

bool ClientRegLog::Append(const uint8_t* pRecord) {
  int32_t size = FileSize();
  if (size < kHeadSize) return false;
  int64_t offset = AppendOffset(size);
  if (offset + kItemSize > 0x7FFFFFFF) return false;  // past what an offset can name
  if (SetFilePointer(m_hFile, static_cast<LONG>(offset), NULL, FILE_BEGIN) != static_cast<DWORD>(offset)) {
    return false;
  }
  DWORD written = 0;
  if (WriteFile(m_hFile, pRecord, kItemSize, &written, NULL) && written == static_cast<DWORD>(kItemSize)) {
    return true;
  }
  // Part of a record would put every later one out of step: cut it off.
  if (written != 0 && SetFilePointer(m_hFile, static_cast<LONG>(offset), NULL, FILE_BEGIN) ==
                          static_cast<DWORD>(offset)) {
    SetEndOfFile(m_hFile);
  }
  return false;
}

// ---- Walk --------------------------------------------------------------------------------

int32_t ClientRegLog::FirstPos() {
  Hold hold(*this);
  if (!hold) return 0;
  return FileSize() >= kFirstRecordEnd ? 1 : 0;
}

const ClientRegItem* ClientRegLog::NextRecord(int32_t* pos) {
  if (pos == nullptr) return nullptr;
  Hold hold(*this);
  if (!hold) return nullptr;
  // Taken anew at every step, so that records appended meanwhile are reached.
  int64_t size = FileSize();
  auto recordEnd = [](int64_t position) { return kHeadSize + position * kItemSize; };
  if (*pos < 1 || recordEnd(*pos) > size || !DecipherAt(static_cast<int32_t>(recordEnd(*pos - 1)))) {
    *pos = 0;
    return nullptr;
  }
  *pos += 1;
  if (recordEnd(*pos) > size) *pos = 0;
  return &m_stItem;
}

// ---- Queue over today's file ----------------------------------------------------------------

const ClientRegItem* ClientRegLog::ReadAtOffset() {
  Hold hold(*this);
  if (!hold || !OpenDay(false, 0)) return nullptr;
  const ClientRegItem* pResult = nullptr;
  ClientRegFileHead stHead;
  if (ReadHeader(&stHead)) {
    if (stHead.readOffset == 0) {
      stHead.readOffset = kHeadSize;
      WriteHeader(&stHead);
    }
    int64_t offset = stHead.readOffset;
    if (offset >= kHeadSize && offset + kItemSize <= FileSize() && DecipherAt(stHead.readOffset)) {
      pResult = &m_stItem;
    }
  }
  CloseFile();
  return pResult;
}

// Today's read offset, set to what `next` makes of the stored one. An
// offset past what an int32 holds is refused and the header left as it was.
template <class Next>
bool ClientRegLog::MoveReadOffset(Next next) {
  Hold hold(*this);
  if (!hold || !OpenDay(false, 0)) return false;
  ClientRegFileHead stHead;
  bool bMoved = false;
  if (ReadHeader(&stHead)) {
    int64_t offset = next(stHead.readOffset);
    if (offset <= 0x7FFFFFFF) {
      stHead.readOffset = static_cast<int32_t>(offset);
      bMoved = WriteHeader(&stHead);
    }
  }
  CloseFile();
  return bMoved;
}

bool ClientRegLog::AdvanceOffset() {
  // Not held to the file's end: a consumer that moves on with no record
  // there skips the records written up to that point.
  return MoveReadOffset(
      [](int32_t offset) { return (offset == 0 ? kHeadSize : offset) + static_cast<int64_t>(kItemSize); });
}

bool ClientRegLog::ResetOffset() {
  // Where the next record will go, which is the end of a file that ends in
  // a whole record.
  return MoveReadOffset([this](int32_t) { return AppendOffset(FileSize()); });
}
