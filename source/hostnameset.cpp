#include "hostnameset.h"

#include <cstring>

#include "textfield.h"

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

bool HostNameMap::Init() { return m_file.Init(); }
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
    CopyText(RecordAt(m_file, found)->hostName, hostName, 15);
  } else {
    int32_t nextPos = m_file.Position(kNextPos);
    memcpy(RecordAt(m_file, nextPos), &record, sizeof record);
    m_file.SetPosition(kNextPos, (nextPos + 1) % hostnamemap::kRecords);
  }
  m_file.Flush();
  Unlock();
  return 0;
}

int32_t HostNameMap::GetName(const char* ip, char* buffer, int32_t size) {
  if (ip == nullptr || buffer == nullptr || size < 1 || !m_file.IsMapped() || !Lock()) return kNotFound;
  int32_t found = Find(ip);
  if (found >= 0) {
    const char* name = RecordAt(m_file, found)->hostName;
    size_t count = static_cast<size_t>(size) - 1;
    size_t length = strnlen(name, sizeof(HostNameRecord::hostName));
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
