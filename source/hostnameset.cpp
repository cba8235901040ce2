#include "hostnameset.h"

#include <cstring>

#include "textfield.h"
#include "writeorder.h"

namespace hostnamemap {
const SharedMapLayout kLayout = {
    "HostName_map.sys", "QelMapHostNameAndIP", "_QEL_HOSTNAME_MAP_MUTEX", sizeof(HostNameHeader),
    sizeof(HostNameRecord), kRecords, 35129, offsetof(HostNameHeader, createMark)};
}  // namespace hostnamemap

namespace {
constexpr DWORD kNextPos = offsetof(HostNameHeader, nextPos);

HostNameRecord* RecordAt(const SharedMapFile& file, int32_t index) {
  return reinterpret_cast<HostNameRecord*>(file.Record(index));
}
}  // namespace

HostNameMap::HostNameMap() : m_file(hostnamemap::kLayout) {}

HostNameMap::~HostNameMap() = default;

bool HostNameMap::Init(DWORD busyWaitMs) { return m_file.Init(busyWaitMs); }
bool HostNameMap::Lock() { return m_file.Lock(); }
void HostNameMap::Unlock() { m_file.Unlock(); }

int32_t HostNameMap::Find(const char* ip) const {
  for (int32_t index = 0; index < hostnamemap::kRecords; ++index) {
    if (FieldEquals(RecordAt(m_file, index)->ip, ip)) return index;
  }
  return -1;
}

int32_t HostNameMap::Insert(const char* ip, const char* hostName) {
  if (ip == nullptr || strlen(ip) > 19) return 1;
  if (hostName == nullptr || hostName[0] == '\0' || strlen(hostName) > 30) return 2;
  HostNameRecord record;
  memset(&record, 0, sizeof record);
  CopyText(record.ip, ip, 18);
  CopyText(record.hostName, hostName, 15);

  if (!m_file.IsMapped() || !Lock()) return kNotStored;
  int32_t found = Find(ip);
  if (found >= 0) {
    // The whole field, so that no byte of a longer or damaged name stays.
    memcpy(RecordAt(m_file, found)->hostName, record.hostName, sizeof record.hostName);
    PassCommitPoint(CommitPoint::kHostNameReplaced);
  } else {
    WriteNewRecord(record);
  }
  m_file.Flush();
  Unlock();
  return 0;
}

// A record becomes live, found by its address, only when its first address
// byte is stored, and that comes after nextPos has moved past it. A process
// killed at any point leaves either the record that was there, a record
// found by no address but the empty one, or the new record whole with
// nextPos beyond it: never a live record that the next new address would
// overwrite, and never half of one.
void HostNameMap::WriteNewRecord(const HostNameRecord& record) {
  int32_t nextPos = m_file.Position(kNextPos);
  HostNameRecord* target = RecordAt(m_file, nextPos);
  target->ip[0] = '\0';
  PassCommitPoint(CommitPoint::kHostRecordCleared);
  memcpy(reinterpret_cast<char*>(target) + 1, reinterpret_cast<const char*>(&record) + 1, sizeof record - 1);
  PassCommitPoint(CommitPoint::kHostRecordWritten);
  m_file.SetPosition(kNextPos, (nextPos + 1) % hostnamemap::kRecords);
  PassCommitPoint(CommitPoint::kHostPositionMoved);
  target->ip[0] = record.ip[0];
}

int32_t HostNameMap::GetName(const char* ip, char* buffer, int32_t size) {
  if (ip == nullptr || buffer == nullptr || size < 1 || !m_file.IsMapped() || !Lock()) return kNotFound;
  int32_t found = Find(ip);
  if (found >= 0) {
    const char* name = RecordAt(m_file, found)->hostName;
    size_t count = static_cast<size_t>(size) - 1;
    // A stored name has at most 15 characters; a damaged field without its
    // zero byte is read no further, so a buffer of 17 bytes always gets the
    // whole name and its zero.
    size_t length = strnlen(name, sizeof(HostNameRecord::hostName) - 1);
    if (length < count) {
      memcpy(buffer, name, length);
      buffer[length] = '\0';
    } else {
      memcpy(buffer, name, count);
    }
  }
  Unlock();
  return found >= 0 ? kFound : kNotFound;
}
