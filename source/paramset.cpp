#include "paramset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clientregfile.h"
#include "slotscan.h"
#include "textfield.h"
#include "writeorder.h"

using namespace onlinetable;


OnlineInfoTable::OnlineInfoTable()
    : m_serviceMap(),
      m_pszFilePath{},
      m_pView(nullptr),
      m_pHeader(nullptr),
      m_pSlots(nullptr),
      m_hMutex(nullptr),
      m_nCapacity(kInitialCapacity),
      m_pLog(nullptr),
      m_nFileSize(0),
      m_nViewSlots(0),
      m_bSockets(false) {}

OnlineInfoTable::~OnlineInfoTable() {
  if (m_hMutex != nullptr) CloseHandle(m_hMutex);
}

// ---- Opening -----------------------------------------------------------------------

bool OnlineInfoTable::Init(DWORD busyWaitMs) {
  if (m_pView != nullptr) return true;  // opened by an earlier attempt
  // Without the mutex nothing could keep processes from creating, enlarging
  // or writing the table at once, so the table is not opened at all.
  if (m_hMutex == nullptr) m_hMutex = sharedfile::CreateOpenMutex(kMutexName);
  if (m_hMutex == nullptr) return false;
  WSADATA wsaData;
  // Sockets are needed for the address conversions of registration and of
  // the status exports; they are never shut down.
  if (!m_bSockets) m_bSockets = WSAStartup(MAKEWORD(2, 0), &wsaData) == 0;
  if (!m_bSockets || !sharedfile::BuildSystemPath(m_pszFilePath, kFileName)) return false;
  bool mapped = false;
  if (Lock()) {
    mapped = MapTable();
    Unlock();
  } else if (sharedfile::ExistingSize(m_pszFilePath) == static_cast<int64_t>(kFileSize)) {
    // Another process holds the table, legitimately for a while (a removal
    // keeps it while it waits for the event queue and the log). A table
    // that is already whole needs nothing done to it: it is mapped as it
    // is, and nothing is created or changed.
    m_nFileSize = kFileSize;
    m_nCapacity = kFullCapacity;
    mapped = MapView();
  } else if (sharedfile::WaitLonger(m_hMutex, busyWaitMs)) {
    // The file is to be created or enlarged, which only the holder of the
    // mutex may do: worth a longer wait before the load is refused.
    mapped = MapTable();
    Unlock();
  }
  return mapped;
}

bool OnlineInfoTable::MapTable() {
  PrepareFile();
  return MapView();
}

bool OnlineInfoTable::MapView() {
  m_pView = sharedfile::MapWhole(m_pszFilePath, kMappingName);
  if (m_pView == nullptr) return false;
  if (!MeasureView()) {
    UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    return false;
  }
  m_pHeader = reinterpret_cast<OnlineTableHeader*>(m_pView);
  m_pSlots = reinterpret_cast<OnlineSlot*>(m_pView + kHeaderSize);
  return true;
}

// A file of a size other than the three known ones is used as it is, and a
// legacy file whose enlargement failed keeps its size: every scan stays
// within the slot positions that lie wholly inside the view.
bool OnlineInfoTable::MeasureView() {
  SIZE_T viewBytes = sharedfile::UsableBytes(m_pView, m_nFileSize);
  if (viewBytes < kHeaderSize) return false;  // not even a header: no table to use
  SIZE_T positions = (viewBytes - kHeaderSize) / kSlotSize;
  m_nViewSlots = positions < static_cast<SIZE_T>(kSlotPositions) ? static_cast<int>(positions) : kSlotPositions;
  return true;
}

void OnlineInfoTable::PrepareFile() {
  WIN32_FIND_DATAA found;
  HANDLE hFind = FindFirstFileA(m_pszFilePath, &found);
  if (hFind == INVALID_HANDLE_VALUE) {
    // Only a file that is not there is created; one that could not be
    // looked up is left to the open that follows.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) CreateTableFile();
    return;
  }
  FindClose(hFind);
  DWORD size = found.nFileSizeLow;
  m_nFileSize = size;
  m_nCapacity = static_cast<int32_t>((size - kHeaderSize) / kSlotSize - 1);
  switch (size) {
    case 60000:
      if (EnlargeLegacyFile(size, 420)) m_nCapacity = kFullCapacity;
      break;
    case 120000:
      if (EnlargeLegacyFile(size, 360)) m_nCapacity = kFullCapacity;
      break;
    default:
      m_nCapacity = kFullCapacity;
      break;
  }
}

// The new table is written whole under a name of its own and renamed into
// place, so that a process killed or a disk filled half-way never leaves a
// short table behind under the table's name.
void OnlineInfoTable::CreateTableFile() {
  m_nCapacity = 0;
  char newPath[MAX_PATH + 8];
  snprintf(newPath, sizeof newPath, "%s.new", m_pszFilePath);
  char* image = static_cast<char*>(malloc(kFileSize));
  if (image == nullptr) return;
  memset(image, 0, 2 * kSlotSize);
  memset(image + 2 * kSlotSize, kFree, kFileSize - 2 * kSlotSize);
  HANDLE hFile = CreateFileA(newPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) {
    free(image);
    return;
  }
  DWORD written = 0;
  bool complete = WriteFile(hFile, image, kFileSize, &written, NULL) && written == kFileSize;
  complete = complete && FlushFileBuffers(hFile);
  CloseHandle(hFile);
  free(image);
  if (!complete || !MoveFileA(newPath, m_pszFilePath)) {
    DeleteFileA(newPath);
    return;
  }
  m_nFileSize = kFileSize;
  m_nCapacity = kFullCapacity;
}

bool OnlineInfoTable::EnlargeLegacyFile(DWORD size, int fillBlocks) {
  HANDLE hFile = CreateFileA(m_pszFilePath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  char block[1000];
  memset(block, kFree, sizeof block);
  if (SetFilePointer(hFile, 0, NULL, FILE_END) != size) {
    CloseHandle(hFile);  // it changed since it was looked up: leave it be
    return false;
  }
  bool complete = true;
  for (int i = 0; i < fillBlocks && complete; ++i) {
    DWORD written = 0;
    complete = WriteFile(hFile, block, sizeof block, &written, NULL) && written == sizeof block;
  }
  if (!complete) {
    // Back to the legacy size, so that this load uses the table as it was
    // and the next one enlarges it again, rather than a half-grown file
    // being taken for a table of some other size.
    SetFilePointer(hFile, static_cast<LONG>(size), NULL, FILE_BEGIN);
    SetEndOfFile(hFile);
  }
  CloseHandle(hFile);
  if (complete) m_nFileSize = kFileSize;
  return complete;
}

// ---- Lock, stamp, change signal, unmap -------------------------------------------------

// An owner that died holding the mutex hands it on: every change to the
// table ends by writing its status byte last, so what it left is readable.
bool OnlineInfoTable::Lock() { return sharedfile::Wait(m_hMutex); }

void OnlineInfoTable::Unlock() {
  if (m_hMutex != nullptr) ReleaseMutex(m_hMutex);
}

bool OnlineInfoTable::StampVersion() {
  if (m_pView == nullptr) return false;
  memset(m_pHeader->versionTag, 0, sizeof m_pHeader->versionTag);
  strncpy(m_pHeader->versionTag, kVersionTag, sizeof m_pHeader->versionTag - 1);
  return true;
}

void OnlineInfoTable::Unmap() {
  if (m_pView == nullptr) return;
  UnmapViewOfFile(m_pView);
  m_pView = nullptr;
  m_pHeader = nullptr;
  m_pSlots = nullptr;
}

void OnlineInfoTable::TouchFile(int32_t t) {
  // The side file: the table's name plus "_", holding t as 4 little-endian
  // bytes. Written in place rather than truncated and rewritten, which would
  // force a synchronous write of the file on some file systems.
  char sidePath[MAX_PATH + 2];
  snprintf(sidePath, sizeof sidePath, "%s_", m_pszFilePath);
  HANDLE hSide = CreateFileA(sidePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (hSide != INVALID_HANDLE_VALUE) {
    uint32_t value = static_cast<uint32_t>(t);
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    DWORD written = 0;
    if (WriteFile(hSide, bytes, sizeof bytes, &written, NULL) && written == sizeof bytes) {
      DWORD high = 0;
      if (GetFileSize(hSide, &high) != sizeof bytes || high != 0) SetEndOfFile(hSide);
    }
    CloseHandle(hSide);
  }

  // The table file's last-write time, its other times kept.
  WIN32_FIND_DATAA found;
  HANDLE hFind = FindFirstFileA(m_pszFilePath, &found);
  if (hFind == INVALID_HANDLE_VALUE) return;
  FindClose(hFind);
  const int64_t kTicksPerSecond = 10000000;
  const int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(t) * kTicksPerSecond + kTicksFrom1601To1970);
  FILETIME lastWrite;
  lastWrite.dwLowDateTime = static_cast<DWORD>(ticks);
  lastWrite.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  HANDLE hFile = CreateFileA(m_pszFilePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL,
                             NULL);
  if (hFile == INVALID_HANDLE_VALUE) return;
  SetFileTime(hFile, &found.ftCreationTime, &found.ftLastAccessTime, &lastWrite);
  CloseHandle(hFile);
}

int OnlineInfoTable::TakeHostMachInfo(HostMachInfo* info) { return m_serviceMap.TakeNext(info) ? 1 : 0; }

// ---- Lookups --------------------------------------------------------------------------

int OnlineInfoTable::FindFirstUsed(const slotscan::FieldKey& key, OnlineSlot* out) {
  if (m_pView == nullptr || out == nullptr || !Lock()) return 0;
  int position = slotscan::FindFirst(m_pSlots, 0, m_nViewSlots, &key, slotscan::kAtUsedMatching);
  bool found = position < m_nViewSlots && m_pSlots[position].status == kUsed;
  if (found) memcpy(out, &m_pSlots[position], sizeof *out);
  Unlock();
  return found ? 1 : 0;
}

int OnlineInfoTable::FindByIP(const char* ip, OnlineSlot* out, int mark) {
  if (ip == nullptr || out == nullptr || m_pView == nullptr) return 0;
  slotscan::FieldKey key = slotscan::FieldKey::Ip(ip);
  if (!Lock()) return 0;
  int position = slotscan::FindFirst(m_pSlots, 0, m_nViewSlots, &key, slotscan::kAtUsedMatching);
  bool found = position < m_nViewSlots && m_pSlots[position].status == kUsed;
  if (found) {
    memcpy(out, &m_pSlots[position], sizeof *out);  // the copy shows the mark as it was
    if (mark != 0) m_pSlots[position].callbroadShown = 1;
  }
  Unlock();
  return found ? 1 : 0;
}

int OnlineInfoTable::FindByHostName(const char* hostName, OnlineSlot* out) {
  if (hostName == nullptr) return 0;
  return FindFirstUsed(slotscan::FieldKey::HostName(hostName), out);
}

int OnlineInfoTable::FindByCustomerName(const char* customerName, OnlineSlot* out) {
  if (customerName == nullptr) return 0;
  return FindFirstUsed(slotscan::FieldKey::CustomerName(customerName), out);
}

int OnlineInfoTable::FindByCustomer(int32_t cardType, const char* cardNo, OnlineSlot* out) {
  if (cardNo == nullptr) return 0;
  return FindFirstUsed(slotscan::FieldKey::Card(cardType, cardNo), out);
}

int OnlineInfoTable::FindByICNo(const char* icNo, OnlineSlot* out) {
  if (icNo == nullptr) return 0;
  return FindFirstUsed(slotscan::FieldKey::IcNo(icNo), out);
}

int OnlineInfoTable::QueryUsed(const char* ip, int32_t* cardType, char* cardNoHead, int32_t* loginTime) {
  OnlineSlot slot;
  if (ip == nullptr || FindByIP(ip, &slot, 0) == 0) return 0;
  if (cardType != nullptr) *cardType = slot.cardType;
  if (cardNoHead != nullptr) {
    // The first three characters, zero-filled after a shorter number and
    // with no terminating zero of their own.
    size_t length = strnlen(slot.cardNo, 3);
    memset(cardNoHead, 0, 3);
    memcpy(cardNoHead, slot.cardNo, length);
  }
  if (loginTime != nullptr) *loginTime = slot.loginTime;
  return 1;
}

int OnlineInfoTable::IsLimitUse(const char* ip) {
  OnlineSlot slot;
  if (ip == nullptr || FindByIP(ip, &slot, 0) == 0) return 0;
  return slot.limitUse == 1 ? 1 : 0;
}

// ---- Counting and walking --------------------------------------------------------------

int OnlineInfoTable::CountOnline() {
  if (m_pView == nullptr || !Lock()) return 0;
  int stop = 0;
  int count = slotscan::CountUsed(m_pSlots, 0, m_nViewSlots, &stop);
  if (stop == m_nViewSlots) {
    // No free slot anywhere: the end marker is lost, and the table is
    // emptied for every lookup.
    ResetSlots();
    count = 0;
  }
  Unlock();
  return count;
}

int OnlineInfoTable::GetFirstPos() {
  if (m_pView == nullptr || !Lock()) return 0;
  int first = slotscan::FindFirst(m_pSlots, 0, m_nViewSlots, nullptr, slotscan::kAtUsed);
  bool used = first < m_nViewSlots && m_pSlots[first].status == kUsed;
  if (first == m_nViewSlots) ResetSlots();
  Unlock();
  return used ? first + 1 : 0;
}

int OnlineInfoTable::GetNext(int* pos, OnlineSlot* out) {
  if (pos == nullptr || *pos == 0) return 0;
  // A walk that cannot take the mutex in time keeps its position, so that
  // the caller may go on from there.
  if (out == nullptr || m_pView == nullptr || !Lock()) return 0;
  int found = 0;
  if (*pos >= 1 && *pos <= m_nViewSlots) {
    int next = slotscan::FindFirst(m_pSlots, *pos - 1, m_nViewSlots, nullptr, slotscan::kAtUsed);
    if (next < m_nViewSlots && m_pSlots[next].status == kUsed) {
      memcpy(out, &m_pSlots[next], sizeof *out);
      *pos = next + 2;
      found = 1;
    }
  }
  if (found == 0) *pos = 0;
  Unlock();
  return found;
}

void OnlineInfoTable::ResetSlots() {
  if (m_pSlots == nullptr) return;
  int positions = m_nViewSlots < kResetPositions ? m_nViewSlots : kResetPositions;
  memset(m_pSlots, kFree, static_cast<size_t>(positions) * kSlotSize);
}

// ---- Registering and removing ------------------------------------------------------------

int32_t OnlineInfoTable::RegisterUser(const char* ip, const char* hostName, const char* customerName,
                                      int32_t cardType, const char* cardNo, int32_t loginTime, const char* icNo,
                                      uint8_t extFlag, const char* extCode, const char* extText, uint8_t limitUse) {
  ip = TextOrEmpty(ip);
  hostName = TextOrEmpty(hostName);
  customerName = TextOrEmpty(customerName);
  cardNo = TextOrEmpty(cardNo);
  int32_t check = CheckUserFields(ip, cardNo, customerName, cardType);
  if (check != 0) return check;

  OnlineSlot stLocalInfo;
  memset(&stLocalInfo, 0, sizeof stLocalInfo);
  stLocalInfo.loginTime = loginTime != 0 ? loginTime : static_cast<int32_t>(time(nullptr));
  CopyText(stLocalInfo.icNo, icNo, 18);
  CopyText(stLocalInfo.extCode, extCode, 7);
  CopyText(stLocalInfo.extText, extText, 30);
  stLocalInfo.extFlag = extFlag;
  stLocalInfo.statusCopy = kUsed;
  stLocalInfo.limitUse = limitUse;
  CopyText(stLocalInfo.ip, ip, 18);
  CopyText(stLocalInfo.hostName, hostName, 10);
  CopyText(stLocalInfo.customerName, customerName, 30);
  stLocalInfo.cardType = cardType;
  CopyText(stLocalInfo.cardNo, cardNo, 18);

  // A table that cannot be had in time takes nobody: the same as a full one.
  if (m_pView == nullptr || !Lock()) return kNoSlot;
  // The lowest slot that is deleted, the client's own or the first free one.
  // Every used slot of the client's lies at or after it, before the first
  // free one.
  slotscan::FieldKey ipKey = slotscan::FieldKey::Ip(stLocalInfo.ip);
  int limit = RegistrationLimit();
  int chosen = slotscan::FindFirst(m_pSlots, 0, limit, &ipKey, slotscan::kAtUsedMatching | slotscan::kAtDeleted);
  if (chosen >= limit) {
    Unlock();
    return kNoSlot;
  }
  bool chosenFree = m_pSlots[chosen].status == kFree;
  // The new slot is written whole before any older slot of the client is
  // marked removed: a process killed in between leaves the client
  // registered, at worst twice, and every lookup takes the first (new) one
  // until the next change of that address clears the other. Readers never
  // see a used slot before its data is whole.
  WriteSlot(chosen, stLocalInfo);
  // Older slots of the client lie after the chosen one, up to the first free
  // slot; none does when the chosen one was that free slot.
  for (int position = chosenFree ? limit : chosen + 1;
       (position = slotscan::FindFirst(m_pSlots, position, limit, &ipKey, slotscan::kAtUsedMatching)) < limit &&
       m_pSlots[position].status == kUsed;
       ++position) {
    MarkRemoved(position);
  }
  // Counted with wrap-around, as the stored integer has always done.
  m_pHeader->registCount = static_cast<int32_t>(static_cast<uint32_t>(m_pHeader->registCount) + 1u);
  FlushViewOfFile(m_pView, 0);
  TouchFile(static_cast<int32_t>(time(nullptr)));
  Unlock();

  m_serviceMap.Append(1, stLocalInfo.ip, stLocalInfo.hostName, stLocalInfo.customerName, stLocalInfo.cardType,
                      stLocalInfo.cardNo, stLocalInfo.loginTime, 0, stLocalInfo.icNo, stLocalInfo.extFlag,
                      stLocalInfo.extCode, stLocalInfo.extText);
  bool logged = LogChange(customerName, cardType, cardNo, ip, hostName, 1, icNo, extFlag);
  return logged ? 0 : kLogFailed;
}

int32_t OnlineInfoTable::RemoveUser(const char* ip, int32_t logoutTime) {
  ip = TextOrEmpty(ip);
  if (m_pView == nullptr) return kNoView;
  // Nothing is removed without the mutex, and that is no success either.
  if (!Lock()) return kNoView;
  int first = -1;
  int limit = RemovalLimit();
  slotscan::FieldKey ipKey = slotscan::FieldKey::Ip(ip);
  for (int position = 0;
       (position = slotscan::FindFirst(m_pSlots, position, limit, &ipKey, slotscan::kAtUsedMatching)) < limit &&
       m_pSlots[position].status == kUsed;
       ++position) {
    if (first < 0) first = position;
    MarkRemoved(position);
    FlushViewOfFile(m_pView, 0);
    TouchFile(static_cast<int32_t>(time(nullptr)));
  }
  if (first >= 0) {
    // The stored texts, each ended within its field whatever the file holds.
    OnlineSlot removed;
    memcpy(&removed, &m_pSlots[first], sizeof removed);
    removed.hostName[sizeof removed.hostName - 1] = '\0';
    removed.customerName[sizeof removed.customerName - 1] = '\0';
    removed.cardNo[sizeof removed.cardNo - 1] = '\0';
    removed.icNo[sizeof removed.icNo - 1] = '\0';
    removed.extCode[sizeof removed.extCode - 1] = '\0';
    removed.extText[sizeof removed.extText - 1] = '\0';
    m_serviceMap.Append(0, ip, removed.hostName, removed.customerName, removed.cardType, removed.cardNo,
                        removed.loginTime, logoutTime, removed.icNo, removed.extFlag, removed.extCode,
                        removed.extText);
    LogChange(removed.customerName, removed.cardType, removed.cardNo, ip, removed.hostName, 0, removed.icNo,
              removed.extFlag);
  }
  Unlock();
  return 0;
}

// The status byte goes last. A slot that was in use (the client's own)
// stops being so first, so that no reader ever takes a half-new slot for a
// registration.
void OnlineInfoTable::WriteSlot(int position, const OnlineSlot& record) {
  OnlineSlot& target = m_pSlots[position];
  if (target.status == kUsed) MarkRemoved(position);
  memcpy(reinterpret_cast<char*>(&target) + 1, reinterpret_cast<const char*>(&record) + 1, sizeof record - 1);
  PassCommitPoint(CommitPoint::kSlotBodyWritten);
  target.status = kUsed;
  PassCommitPoint(CommitPoint::kSlotCommitted);
}

void OnlineInfoTable::MarkRemoved(int position) {
  OnlineSlot& slot = m_pSlots[position];
  slot.status = kDeleted;
  PassCommitPoint(CommitPoint::kSlotRemoved);
  slot.statusCopy = kDeleted;
  slot.reserved101 = 0;
}

bool OnlineInfoTable::LogChange(const char* customerName, int32_t cardType, const char* cardNo, const char* ip,
                                const char* hostName, uint8_t online, const char* icNo, uint8_t extFlag) {
  if (m_pLog == nullptr) return false;
  uint32_t ipAddress = static_cast<uint32_t>(inet_addr(ip));
  return m_pLog->WriteRecord(customerName, static_cast<uint8_t>(cardType), cardNo, ipAddress, hostName, online, icNo,
                             extFlag);
}
