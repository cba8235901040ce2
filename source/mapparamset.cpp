/*
 * Shares a fixed-size file in the system directory among processes as one named memory map, and
 * builds a ring queue of user registration and removal events on it. SharedMapFile::Init gets the
 * named mutex, makes sure the file exists at the layout's full size, and maps it whole; after
 * that, Header and Record point into that one view. Callers take Lock before Position, SetPosition
 * or Record, and Unlock after. ServiceMap::Append writes an event at writePos and advances it, and
 * TakeNext copies the event at readPos and advances that; both indices live in the file's header,
 * so every process sees the same queue.
 */
#include "mapparamset.h"

#include <cstdlib>
#include <cstring>

#include "security.h"
#include "textfield.h"
#include "writeorder.h"

// Nulls become empty texts before the checks, so a null card number or customer name fails as
// empty. The first failing check decides the result: a 20-character IP with an empty card number
// returns 1, not 5.
int32_t CheckUserFields(const char* ip, const char* cardNo, const char* customerName, int32_t cardType) {
  ip = TextOrEmpty(ip);
  cardNo = TextOrEmpty(cardNo);
  customerName = TextOrEmpty(customerName);
  if (strlen(ip) > 19) return 1;
  if (cardNo[0] == '\0' || strlen(cardNo) > 18) return 5;
  if (customerName[0] == '\0' || strlen(customerName) > 30) return 3;
  if (cardType < 1 || cardType > 100) return 4;
  return 0;
}

// ---- Pieces shared with the online user table ------------------------------------------

namespace sharedfile {

// The open-to-everyone attributes matter only when this call creates the mutex; if it already
// exists, CreateMutexA opens it, and ownership is never requested here.
HANDLE CreateOpenMutex(const char* name) {
  OpenToEveryone everyone;
  return CreateMutexA(&everyone.attributes, FALSE, name);
}

bool Wait(HANDLE mutex) {
  if (mutex == nullptr) return false;
  DWORD waited = WaitForSingleObject(mutex, kLockWaitMs);
  // WAIT_ABANDONED also makes the caller the owner, so both results mean the mutex must later be
  // released; a timeout or failure returns false.
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool WaitLonger(HANDLE mutex, DWORD milliseconds) {
  // A zero wait returns false at once instead of polling, so a busyWaitMs of 0 gives Init no
  // second chance.
  if (mutex == nullptr || milliseconds == 0) return false;
  DWORD waited = WaitForSingleObject(mutex, milliseconds);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

int64_t ExistingSize(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE hFind = FindFirstFileA(path, &found);
  if (hFind == INVALID_HANDLE_VALUE) return -1;
  FindClose(hFind);
  // The two 32-bit halves are joined: a high part of 1 and a low part of 0 give 4294967296.
  return static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

bool BuildSystemPath(char (&path)[MAX_PATH], const char* fileName) {
  memset(path, 0, sizeof path);
  // The length excludes the terminating zero and is 0 on failure; the check below also counts the
  // backslash and the name, and its >= leaves room for the final zero.
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // A cut path would name some other file.
  if (length == 0 || length + 1 + strlen(fileName) >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  strcat(path, "\\");
  strcat(path, fileName);
  return true;
}

uint8_t* MapWhole(const char* path, const char* mappingName) {
  // A section that another process created under mappingName is reused, so every process shares
  // one section and the path is not opened at all.
  HANDLE hMapFile = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
  if (hMapFile == nullptr) {
    HANDLE hFile = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && hFile == INVALID_HANDLE_VALUE; ++attempt) {
      hFile = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                          FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (hFile == INVALID_HANDLE_VALUE) return nullptr;
    OpenToEveryone everyone;
    hMapFile = CreateFileMappingA(hFile, &everyone.attributes, PAGE_READWRITE, 0, 0, mappingName);
    // The section holds its own reference to the file, so the file handle can go once the section
    // exists.
    CloseHandle(hFile);
    if (hMapFile == nullptr) return nullptr;
  }
  // A size of 0 maps the whole section.
  void* view = MapViewOfFile(hMapFile, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  CloseHandle(hMapFile);  // the view keeps the section alive
  return static_cast<uint8_t*>(view);
}

SIZE_T UsableBytes(const void* view, DWORD fileSize) {
  SIZE_T bytes = fileSize;
  MEMORY_BASIC_INFORMATION region;
  // The smaller of the region and fileSize is used, and an unknown fileSize takes the region size.
  // For example, fileSize 167141 on 4096-byte pages gives a region of 167936 bytes (41 pages), so
  // 167141 is returned. If VirtualQuery fails, fileSize is returned unchanged.
  if (VirtualQuery(view, &region, sizeof region) != 0 && (bytes == 0 || region.RegionSize < bytes)) {
    bytes = region.RegionSize;
  }
  return bytes;
}

}  // namespace sharedfile

// ---- The shared-file mechanism ----------------------------------------------------------

SharedMapFile::SharedMapFile(const SharedMapLayout& layout)
    : m_layout(layout),
      m_pRecords(nullptr),
      m_pszFilePath{},
      m_pView(nullptr),
      m_pHeader(nullptr),
      m_hMutex(nullptr) {}

SharedMapFile::~SharedMapFile() {
  if (m_hMutex != nullptr) CloseHandle(m_hMutex);
}

// The mutex handle and a mapped view are kept across calls, so a failed Init can be tried again
// and goes on from there.
bool SharedMapFile::Init(DWORD busyWaitMs) {
  if (m_pView != nullptr) return true;  // opened by an earlier attempt
  if (m_hMutex == nullptr) m_hMutex = sharedfile::CreateOpenMutex(m_layout.mutexName);
  // Without its mutex the map is not opened: nothing would keep two
  // processes from creating or changing it at once.
  if (m_hMutex == nullptr || !sharedfile::BuildSystemPath(m_pszFilePath, m_layout.fileName)) return false;
  bool mapped = false;
  int64_t size = -1;
  // Holding the mutex is the only path on which the file may be created or grown before it is
  // mapped.
  if (Lock()) {
    mapped = MapFile(PrepareFile());
    Unlock();
  } else if ((size = sharedfile::ExistingSize(m_pszFilePath)) >= static_cast<int64_t>(m_layout.fileSize)) {
    // Busy, but whole: mapped as it is, nothing created or changed.
    mapped = MapFile(size > 0xFFFFFFFFLL ? m_layout.fileSize : static_cast<DWORD>(size));
  } else if (sharedfile::WaitLonger(m_hMutex, busyWaitMs)) {
    // Only the holder of the mutex may create or grow the file.
    mapped = MapFile(PrepareFile());
    Unlock();
  }
  if (mapped) {
    // The header starts at offset 0, and the records follow it directly. For the service map,
    // record 999 starts at 140 + 999 * 167 = 166973 and ends at 167140, one byte short of
    // fileSize.
    m_pHeader = m_pView;
    m_pRecords = m_pView + m_layout.headerSize;
  }
  return mapped;
}

// The size of the file that is there now (0 when unknown): created when
// missing, and grown with zero bytes when shorter than the layout, also
// when its creation wrote less than the whole image.
DWORD SharedMapFile::PrepareFile() {
  WIN32_FIND_DATAA found;
  HANDLE hFind = FindFirstFileA(m_pszFilePath, &found);
  if (hFind == INVALID_HANDLE_VALUE) {
    // Any lookup error other than absence returns 0 without creating anything, so a file that
    // merely cannot be listed is never overwritten by CREATE_ALWAYS.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return 0;
    CreateMapFile();
    hFind = FindFirstFileA(m_pszFilePath, &found);
    if (hFind == INVALID_HANDLE_VALUE) return 0;
  }
  FindClose(hFind);
  // A file of 4 GiB or more cannot be described by the DWORD result, so the layout size is
  // returned.
  if (found.nFileSizeHigh != 0) return m_layout.fileSize;
  if (found.nFileSizeLow < m_layout.fileSize) return EnlargeShortFile(found.nFileSizeLow);
  return found.nFileSizeLow;
}

void SharedMapFile::CreateMapFile() {
  // calloc zeroes the image, so both queue positions and every record start at 0; only the create
  // mark is set.
  char* image = static_cast<char*>(calloc(1, m_layout.fileSize));
  if (image == nullptr) return;
  const int32_t createMark = 1;
  memcpy(image + m_layout.createMarkOffset, &createMark, sizeof createMark);
  HANDLE hFile = CreateFileA(m_pszFilePath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(hFile, image, m_layout.fileSize, &written, NULL);
    CloseHandle(hFile);
  }
  free(image);
}

// Every byte past the end of a short file reads as zero, which is what a new
// file holds there: growing it with zeros keeps all it has and makes every
// record reachable. A file that cannot be grown is left as it is.
DWORD SharedMapFile::EnlargeShortFile(DWORD size) {
  HANDLE hFile = CreateFileA(m_pszFilePath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) return size;
  DWORD grown = size;
  // The file is grown only if its end is still where the lookup found it; if the size changed in
  // between, the old size is returned. For example, a 100000-byte file gets 67141 zero bytes to
  // reach 167141.
  if (SetFilePointer(hFile, 0, NULL, FILE_END) == size) {
    DWORD missing = m_layout.fileSize - size;
    char* zeros = static_cast<char*>(calloc(1, missing));
    DWORD written = 0;
    if (zeros != nullptr && WriteFile(hFile, zeros, missing, &written, NULL) && written == missing) {
      grown = m_layout.fileSize;
    } else {
      // A failed or partial write is cut back to the original size, so the file never stays at
      // some size in between.
      SetFilePointer(hFile, static_cast<LONG>(size), NULL, FILE_BEGIN);
      SetEndOfFile(hFile);
    }
    free(zeros);
  }
  CloseHandle(hFile);
  return grown;
}

bool SharedMapFile::MapFile(DWORD fileSize) {
  m_pView = sharedfile::MapWhole(m_pszFilePath, m_layout.mappingName);
  if (m_pView == nullptr) return false;
  // A view shorter than the layout (a file that could not be grown) would
  // put records past its end: such a map is not used.
  if (sharedfile::UsableBytes(m_pView, fileSize) < m_layout.fileSize) {
    UnmapViewOfFile(m_pView);
    // Clearing the view keeps IsMapped false, so Init may try again.
    m_pView = nullptr;
    return false;
  }
  return true;
}

bool SharedMapFile::Lock() { return sharedfile::Wait(m_hMutex); }

void SharedMapFile::Unlock() {
  if (m_hMutex != nullptr) ReleaseMutex(m_hMutex);
}

void SharedMapFile::Flush() { FlushViewOfFile(m_pView, 0); }

int32_t SharedMapFile::Position(DWORD offset) {
  int32_t value;
  memcpy(&value, m_pHeader + offset, sizeof value);
  if (value < 0 || value >= m_layout.recordCount) {
    // The C++ remainder keeps the sign of value, so the count is added once more: -3 gives (-3 +
    // 1000) % 1000 = 997, and 1005 gives 5. The repaired value is stored, so every process reads
    // the same index.
    value = (value % m_layout.recordCount + m_layout.recordCount) % m_layout.recordCount;
    SetPosition(offset, value);
  }
  return value;
}

void SharedMapFile::SetPosition(DWORD offset, int32_t value) { memcpy(m_pHeader + offset, &value, sizeof value); }

// ---- The service map ------------------------------------------------------------------------

namespace servicemap {
// fileSize 167141 is the 140-byte header, plus 1000 records of 167 bytes, plus one spare byte.
const SharedMapLayout kLayout = {
    "service_map.sys", "QelMapGuardparamMap_SERVICE", "_QEL_TOLVAN_MAP_MUTEX", sizeof(ServiceMapHeader),
    sizeof(HostMachRecord), kRecords, 167141, offsetof(ServiceMapHeader, createMark)};
}  // namespace servicemap

namespace {
constexpr DWORD kWritePos = offsetof(ServiceMapHeader, writePos);
constexpr DWORD kReadPos = offsetof(ServiceMapHeader, readPos);
}  // namespace

ServiceMap::ServiceMap() : m_file(servicemap::kLayout) {}

ServiceMap::~ServiceMap() = default;

bool ServiceMap::Init(DWORD busyWaitMs) { return m_file.Init(busyWaitMs); }
bool ServiceMap::Lock() { return m_file.Lock(); }
void ServiceMap::Unlock() { m_file.Unlock(); }

uint8_t ServiceMap::Append(uint8_t online, const char* ip, const char* hostName, const char* customerName,
                           int32_t cardType, const char* cardNo, int32_t loginTime, int32_t logoutTime,
                           const char* icNo, uint8_t extFlag, const char* extCode, const char* extText) {
  // Fields are checked before locking, so an invalid event never waits on the mutex; codes 1, 3, 4
  // and 5 are returned as they are.
  int32_t check = CheckUserFields(ip, cardNo, customerName, cardType);
  if (check != 0) return static_cast<uint8_t>(check);

  HostMachRecord record;
  memset(&record, 0, sizeof record);
  CopyText(record.ip, ip, 18);
  CopyText(record.hostName, hostName, 10);
  CopyText(record.customerName, customerName, 30);
  record.cardType = cardType;
  CopyText(record.cardNo, cardNo, 18);
  record.loginTime = loginTime;
  record.logoutTime = logoutTime;
  CopyText(record.icNo, icNo, 18);
  record.extFlag = extFlag;
  CopyText(record.extCode, extCode, 7);
  CopyText(record.extText, extText, 30);
  // Any nonzero online value is stored as exactly 1, which is the value TakeNext tests for.
  record.online = online != 0 ? 1 : 0;

  // The record is built before the lock so that the locked part stays short; an unmapped view and
  // a timed-out wait both give kNotQueued.
  if (!m_file.IsMapped() || !Lock()) return kNotQueued;
  int32_t writePos = m_file.Position(kWritePos);
  int32_t readPos = m_file.Position(kReadPos);
  memcpy(m_file.Record(writePos), &record, sizeof record);
  // The record is whole before writePos hands it out.
  PassCommitPoint(CommitPoint::kEventWritten);
  // The index wraps around: 999 advances to 0.
  writePos = (writePos + 1) % servicemap::kRecords;
  m_file.SetPosition(kWritePos, writePos);
  // A full queue keeps its 999 newest unread events.
  if (writePos == readPos) m_file.SetPosition(kReadPos, (readPos + 1) % servicemap::kRecords);
  m_file.Flush();
  Unlock();
  return 0;
}

bool ServiceMap::TakeNext(HostMachInfo* info) {
  if (info == nullptr || !m_file.IsMapped() || !Lock()) return false;
  // Once the lock is held, info is cleared first, so an empty queue returns false with info all
  // zero.
  memset(info, 0, sizeof *info);
  int32_t writePos = m_file.Position(kWritePos);
  int32_t readPos = m_file.Position(kReadPos);
  // Equal positions mean an empty queue; Append never leaves them equal after a write, because it
  // pushes readPos ahead.
  bool taken = writePos != readPos;
  if (taken) {
    HostMachRecord record;
    memcpy(&record, m_file.Record(readPos), sizeof record);
    OnlineInfo& user = info->user;
    memcpy(user.ip, record.ip, 18);
    memcpy(user.hostName, record.hostName, 10);
    memcpy(user.customerName, record.customerName, 30);
    user.cardType = record.cardType;
    memcpy(user.cardNo, record.cardNo, 18);
    user.loginTime = record.loginTime;
    memcpy(user.icNo, record.icNo, 18);
    user.extFlag = record.extFlag;
    memcpy(user.extCode, record.extCode, 7);
    memcpy(user.extText, record.extText, 30);
    info->online = record.online == 1 ? 1 : 0;
    info->onlineTime = record.loginTime;
    info->offlineTime = record.logoutTime;
    // readPos moves only when an event was taken, so an empty queue is left exactly as it was.
    m_file.SetPosition(kReadPos, (readPos + 1) % servicemap::kRecords);
  }
  Unlock();
  return taken;
}
