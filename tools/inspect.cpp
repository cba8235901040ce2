/*
 * Reads the library's online table, its two side maps and its daily logs as raw bytes, and turns
 * them into problems (Check), figures (Stat) and lists of records. Table lays slot positions over
 * a table image and finds the scan end at the first free slot; every lookup-like function here
 * stops there. Checker runs its checks in a fixed order. Each check reads its own file and appends
 * Problems that carry a stable code, the library's action and a byte offset; a missing file is
 * reported and the rest of that check is skipped. No function here writes a file.
 */
#include "inspect.h"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "hostnameset.h"
#include "clientregfile.h"
#include "mapparamset.h"
#include "paramset.h"
#include "tool_platform.h"

namespace inspect {

namespace {

using onlinetable::kHeaderSize;
using onlinetable::kSlotSize;


// The table as its bytes lie: slot positions wholly inside the file, and
// where the scans of the lookups end (the first free slot).
struct Table {
  // Only slots lying wholly after the header count: a file shorter than the header, or with a
  // partial first slot, has 0 positions. The Table keeps a reference, so the image must outlive
  // it.
  explicit Table(const std::vector<uint8_t>& image)
      : bytes(image), positions(image.size() < kHeaderSize ? 0 : static_cast<int>((image.size() - kHeaderSize) / kSlotSize)) {
    end = 0;
    while (end < positions && Status(end) != onlinetable::kFree) ++end;
  }
  // The status is the first byte of a slot; there is no bounds check, so callers keep `position`
  // below `positions`.
  char Status(int position) const { return static_cast<char>(bytes[kHeaderSize + position * kSlotSize]); }
  OnlineSlot Slot(int position) const { return files::RecordAt<OnlineSlot>(bytes, kHeaderSize + position * kSlotSize); }
  // As the library sets it when it opens the file.
  int Capacity() const {
    size_t size = bytes.size();
    // Only for the two legacy sizes is capacity derived from the file: its whole positions less
    // one. Every other size gets the fixed full capacity.
    if (size == 60000 || size == 120000) return static_cast<int>((size - kHeaderSize) / kSlotSize - 1);
    return onlinetable::kFullCapacity;
  }
  bool HasEndMarker() const { return end < positions; }

  const std::vector<uint8_t>& bytes;
  int positions;
  int end;
};

// memcpy reads the value without an aligned access, in host byte order; callers make sure four
// bytes are there.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t value;
  memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

class Checker {
 public:
  explicit Checker(const files::Locations& where) : where_(where) {}

  // The order of these calls is the order in which problems come out.
  std::vector<Problem> Run() {
    CheckTable();
    CheckSideMap(kEventFile, kEventFileSize, sizeof(ServiceMapHeader), servicemap::kRecords,
                 {{"writePos", offsetof(ServiceMapHeader, writePos)}, {"readPos", offsetof(ServiceMapHeader, readPos)}});
    CheckSideMap(kHostFile, kHostFileSize, sizeof(HostNameHeader), hostnamemap::kRecords,
                 {{"nextPos", offsetof(HostNameHeader, nextPos)}});
    CheckHostNames();
    for (const std::string& name : files::LogFileNames(where_.logDirectory)) CheckLog(name);
    return problems_;
  }

 private:
  // Where a problem lies and what the library does about it.
  struct At {
    // `file` is a reference, so the string behind it must live until Report has copied it.
    const std::string& file;
    const char* code;
    const char* action;
    int slot = -1;
    int64_t offset = -1;
  };

  template <class... Args>
  void Report(const At& at, fmt::format_string<Args...> format, Args&&... args) {
    problems_.push_back({at.file, fmt::format(format, std::forward<Args>(args)...), at.code, at.action, at.slot,
                         at.offset});
  }

  // The file's bytes; a missing one is reported.
  bool Read(const std::string& directory, const std::string& name, std::vector<uint8_t>* bytes, const char* action) {
    // Both an absent file and an unreadable one get the code "missing"; the caller chooses the
    // action.
    if (files::ReadWhole(files::Join(directory, name), bytes)) return true;
    Report({name, "missing", action}, "missing or unreadable");
    return false;
  }

  void CheckTable() {
    const std::string name = onlinetable::kFileName;
    std::vector<uint8_t> bytes;
    if (!Read(where_.systemDirectory, name, &bytes, "create")) return;
    Table table(bytes);
    // The legacy sizes get their own code, and every other wrong size goes to "table-size".
    if (bytes.size() == 60000 || bytes.size() == 120000) {
      Report({name, "table-legacy-size", "repair", -1, static_cast<int64_t>(bytes.size())},
             "size {} bytes, a legacy size: capacity {}, the next load enlarges it to {}", bytes.size(),
             table.Capacity(), onlinetable::kFileSize);
    } else if (bytes.size() != onlinetable::kFileSize) {
      // Without a whole header there is no table to use.
      Report({name, "table-size", bytes.size() < kHeaderSize ? "refuse to load" : "use as it is", -1,
              static_cast<int64_t>(bytes.size())},
             "size {} bytes, the layout has {}: {} whole slot positions where capacity {} needs {}",
             bytes.size(), onlinetable::kFileSize, table.positions, table.Capacity(), onlinetable::kSlotPositions);
    }
    // Without a single whole slot there is nothing more to check.
    if (table.positions == 0) return;
    // A legacy table gains free slots when the next load enlarges it.
    bool enlarges = bytes.size() == 60000 || bytes.size() == 120000;
    // A legacy table is spared this report, because the enlarging adds free slots after its old
    // ones.
    if (!table.HasEndMarker() && !enlarges) {
      Report({name, "table-no-end-marker", "repair", -1, static_cast<int64_t>(kHeaderSize)},
             "no free slot ('#') ends the slots: the next count or walk empties positions 0..{}",
             onlinetable::kResetPositions - 1);
    }
    std::map<std::string, std::vector<int>> positionsOfIp;
    // Only positions before the scan end are checked, since lookups never reach past it. The key
    // is the ip up to its first zero, so two used slots with an empty ip also count as a
    // duplicate.
    for (int position = 0; position < table.end; ++position) {
      if (table.Status(position) != onlinetable::kUsed) continue;
      OnlineSlot slot = table.Slot(position);
      CheckSlot(name, position, slot);
      positionsOfIp[files::FieldText(slot.ip)].push_back(position);
    }
    for (const auto& [ip, positions] : positionsOfIp) {
      if (positions.size() > 1) {
        // There is one report per ip. Its offset points at the second slot, and the text lists
        // every position in ascending order.
        Report({name, "slot-duplicate-ip", "use as it is", positions[1], SlotOffset(positions[1], offsetof(OnlineSlot, ip))},
               "ip '{}' is used by slots {}", files::Shown(ip), fmt::join(positions, ", "));
      }
    }
  }

  static int64_t SlotOffset(int position, size_t field) {
    // Position 2 and field offset f give kHeaderSize + 2 * kSlotSize + f.
    return static_cast<int64_t>(kHeaderSize + static_cast<size_t>(position) * kSlotSize + field);
  }

  // Lookups and walks copy a text within its limit, whatever follows.
  template <size_t N>
  void CheckText(const std::string& name, int position, const char* field, size_t offset, const char (&text)[N],
                 size_t limit, bool required) {
    size_t length = strnlen(text, N);
    At at{name, "", "use as it is", position, SlotOffset(position, offset)};
    // The cases are exclusive and checked in order. A field with no zero byte (length equal to N)
    // is "unterminated" even when it would also be too long, and emptiness matters only for
    // required fields.
    if (length == N) {
      at.code = "slot-text-unterminated";
      Report(at, "slot {}: {} is not terminated within its {} bytes", position, field, N);
    } else if (length > limit) {
      at.code = "slot-text-too-long";
      Report(at, "slot {}: {} has {} characters, at most {} are kept", position, field, length, limit);
    } else if (required && length == 0) {
      at.code = "slot-text-empty";
      Report(at, "slot {}: {} is empty", position, field);
    }
  }

#define ONLINEREG_TOOL_TEXT(field, limit, required) \
  CheckText(name, position, #field, offsetof(OnlineSlot, field), slot.field, limit, required)
  void CheckSlot(const std::string& name, int position, const OnlineSlot& slot) {
    // Only customerName and cardNo must be non-empty.
    ONLINEREG_TOOL_TEXT(ip, 18, false);
    ONLINEREG_TOOL_TEXT(hostName, 10, false);
    ONLINEREG_TOOL_TEXT(customerName, 30, true);
    // Both bounds are allowed: 1 and 100 pass, 0 and 101 are reported.
    if (slot.cardType < 1 || slot.cardType > 100) {
      Report({name, "slot-card-type", "use as it is", position, SlotOffset(position, offsetof(OnlineSlot, cardType))},
             "slot {}: cardType {} lies outside 1..100", position, int32_t{slot.cardType});
    }
    ONLINEREG_TOOL_TEXT(cardNo, 18, true);
    ONLINEREG_TOOL_TEXT(icNo, 18, false);
    ONLINEREG_TOOL_TEXT(extCode, 7, false);
    ONLINEREG_TOOL_TEXT(extText, 30, false);
  }
#undef ONLINEREG_TOOL_TEXT

  struct PositionField {
    const char* name;
    size_t offset;
  };

  // A side map: its size, and the record indexes its header keeps.
  void CheckSideMap(const std::string& name, size_t fileSize, size_t headerSize, int32_t records,
                    std::initializer_list<PositionField> positions) {
    std::vector<uint8_t> bytes;
    if (!Read(where_.systemDirectory, name, &bytes, "create")) return;
    // A map of the wrong size is reported either way; only the action differs.
    if (bytes.size() != fileSize) {
      // A short map is enlarged at the next load; a longer one is used as it is.
      Report({name, "map-size", bytes.size() < fileSize ? "repair" : "use as it is", -1,
              static_cast<int64_t>(bytes.size())},
             "size {} bytes, the layout has {}", bytes.size(), fileSize);
    }
    // When even the header is short, its positions cannot be read, so they are not checked.
    if (bytes.size() < headerSize) return;
    for (const PositionField& field : positions) {
      int32_t value = Int32At(bytes, field.offset);
      // Valid values are 0 to records - 1; a negative value is reported too.
      if (value < 0 || value >= records) {
        // Taken modulo the records when next used.
        Report({name, "map-position", "repair", -1, static_cast<int64_t>(field.offset)},
               "{} {} lies outside the records 0..{}", field.name, value, records - 1);
      }
    }
  }

  // A live host-name record (its address begun) whose name fills all 16
  // bytes: damage or another writer. Lookups hand out its first 15
  // characters; the next name set for that address clears the whole field.
  void CheckHostNames() {
    const std::string name = kHostFile;
    std::vector<uint8_t> bytes;
    // An unreadable map is not reported again here: CheckSideMap has already reported it as
    // missing.
    if (!files::ReadWhole(files::Join(where_.systemDirectory, name), &bytes)) return;
    for (int32_t index = 0; index < hostnamemap::kRecords; ++index) {
      size_t offset = sizeof(HostNameHeader) + static_cast<size_t>(index) * sizeof(HostNameRecord);
      // A short map is checked only as far as its last whole record.
      if (offset + sizeof(HostNameRecord) > bytes.size()) break;
      HostNameRecord record = files::RecordAt<HostNameRecord>(bytes, offset);
      // Records whose address begins with a zero byte, and names holding a zero within their 16
      // bytes, are passed over.
      if (record.ip[0] == '\0' || strnlen(record.hostName, sizeof record.hostName) < sizeof record.hostName) continue;
      Report({name, "host-name-unterminated", "use as it is", -1,
              static_cast<int64_t>(offset + offsetof(HostNameRecord, hostName))},
             "record {}: hostName is not terminated within its {} bytes: lookups give its first {} characters",
             index, sizeof record.hostName, sizeof record.hostName - 1);
    }
  }

  void CheckLog(const std::string& name) {
    std::vector<uint8_t> bytes;
    // Log names come from the directory listing, so here "missing" means the file vanished or
    // could not be read.
    if (!Read(where_.logDirectory, name, &bytes, "refuse to read")) return;
    const int64_t size = static_cast<int64_t>(bytes.size());
    // A short log stops the checks of that file; every other problem below is reported and the
    // checks go on.
    if (size < clientreglog::kHeadSize) {
      Report({name, "log-short", "refuse to read", -1, size}, "short: {} bytes, less than the {}-byte header", size,
             clientreglog::kHeadSize);
      return;
    }
    const char* signature = reinterpret_cast<const char*>(bytes.data());
    // The signature is compared up to its first zero byte within its field; the header is whole at
    // this point.
    if (std::string(signature, strnlen(signature, sizeof(ClientRegFileHead::signature))) != clientreglog::kSignature) {
      Report({name, "log-signature", "refuse to read", -1, 0}, "carries another signature");
    }
    // With header H and record size I, a size of H + 2I + 5 leaves a tail of 5. It is reported
    // after record 2, at offset size - 5.
    int64_t tail = (size - clientreglog::kHeadSize) % clientreglog::kItemSize;
    if (tail != 0) {
      // Readers stop before it; the next record is written over it.
      Report({name, "log-partial-record", "repair", -1, size - tail}, "ends in a partial record: {} bytes after record {}",
             tail, (size - clientreglog::kHeadSize) / clientreglog::kItemSize);
    }
    int32_t readOffset = Int32At(bytes, offsetof(ClientRegFileHead, readOffset));
    At at{name, "log-read-offset", "use as it is", -1, static_cast<int64_t>(offsetof(ClientRegFileHead, readOffset))};
    // 0 is accepted as it is. Otherwise the value must lie from the header's end up to the file
    // size, and the file size itself is allowed.
    if (readOffset != 0 && (readOffset < clientreglog::kHeadSize || readOffset > size)) {
      Report(at, "readOffset {} lies outside the file's {} bytes", readOffset, size);
    } else if (readOffset != 0 && (readOffset - clientreglog::kHeadSize) % clientreglog::kItemSize != 0) {
      Report(at, "readOffset {} is not the start of a record", readOffset);
    }
  }

  const files::Locations& where_;
  std::vector<Problem> problems_;
};

// Reads the file for `stat`: its path and size (null when it cannot be
// read) go into `stat`; true when it holds at least `headerSize` bytes.
bool ReadForStat(const std::string& path, size_t headerSize, std::vector<uint8_t>* bytes, nlohmann::ordered_json* stat) {
  // The path is always filled in. An unreadable file gets a null size, and a file shorter than the
  // header keeps its real size but returns false.
  bool present = files::ReadWhole(path, bytes);
  (*stat)["path"] = files::Shown(toolplatform::NativePath(path));
  (*stat)["size"] = present ? nlohmann::ordered_json(bytes->size()) : nlohmann::ordered_json();
  return present && bytes->size() >= headerSize;
}

nlohmann::ordered_json TableStat(const std::string& path) {
  std::vector<uint8_t> bytes;
  nlohmann::ordered_json stat;
  if (!ReadForStat(path, sizeof(OnlineTableHeader), &bytes, &stat)) return stat;
  Table table(bytes);
  int used = 0, deleted = 0, free = 0, highest = -1;
  // These counts run over every whole position, while `online` below stops at the scan end.
  for (int position = 0; position < table.positions; ++position) {
    char status = table.Status(position);
    used += status == onlinetable::kUsed;
    deleted += status == onlinetable::kDeleted;
    free += status == onlinetable::kFree;
    if (status == onlinetable::kUsed) highest = position;
  }
  int online = 0;
  for (int position = 0; position < table.end; ++position) online += table.Status(position) == onlinetable::kUsed;
  OnlineTableHeader header = files::RecordAt<OnlineTableHeader>(bytes, 0);
  stat["capacity"] = table.Capacity();
  stat["slotPositions"] = table.positions;
  stat["used"] = used;
  stat["deleted"] = deleted;
  stat["free"] = free;
  // Positions whose status byte is none of the three known marks.
  stat["other"] = table.positions - used - deleted - free;
  stat["online"] = online;
  stat["scanEnd"] = table.end;
  stat["highestUsed"] = highest;
  stat["registCount"] = header.registCount;
  stat["versionTag"] = files::ShownText(header.versionTag);
  return stat;
}

nlohmann::ordered_json EventStat(const std::string& path) {
  std::vector<uint8_t> bytes;
  nlohmann::ordered_json stat;
  if (!ReadForStat(path, sizeof(ServiceMapHeader), &bytes, &stat)) return stat;
  int32_t writePos = Int32At(bytes, offsetof(ServiceMapHeader, writePos));
  int32_t readPos = Int32At(bytes, offsetof(ServiceMapHeader, readPos));
  stat["writePos"] = writePos;
  stat["readPos"] = readPos;
  // C++ % can be negative, hence the double modulo. With writePos 2, readPos 5 and R records, (-3
  // % R + R) % R gives R - 3.
  stat["unread"] = ((writePos - readPos) % servicemap::kRecords + servicemap::kRecords) % servicemap::kRecords;
  return stat;
}

nlohmann::ordered_json LogStat(const files::Locations& where) {
  std::string path = files::Join(where.logDirectory, files::TodaysLogFileName());
  std::vector<uint8_t> bytes;
  nlohmann::ordered_json stat;
  stat["directory"] = files::Shown(toolplatform::NativePath(where.logDirectory));
  if (!ReadForStat(path, clientreglog::kHeadSize, &bytes, &stat)) return stat;
  // Only whole records count, so a partial tail is dropped. Only today's log is read.
  stat["records"] = (bytes.size() - clientreglog::kHeadSize) / clientreglog::kItemSize;
  stat["readOffset"] = Int32At(bytes, offsetof(ClientRegFileHead, readOffset));
  return stat;
}

}  // namespace

nlohmann::ordered_json HostStat(const files::Locations& where) {
  std::vector<uint8_t> bytes;
  nlohmann::ordered_json stat;
  std::vector<HostRecord> hosts;
  // The map is read twice. nextPos and inUse appear only when the header is whole and the second
  // read succeeds.
  if (ReadForStat(files::Join(where.systemDirectory, kHostFile), sizeof(HostNameHeader), &bytes, &stat) &&
      HostRecords(where, &hosts)) {
    stat["nextPos"] = Int32At(bytes, offsetof(HostNameHeader, nextPos));
    stat["inUse"] = hosts.size();
  }
  return stat;
}

std::vector<Problem> Check(const files::Locations& where) { return Checker(where).Run(); }

bool HostRecords(const files::Locations& where, std::vector<HostRecord>* records) {
  std::vector<uint8_t> bytes;
  if (!files::ReadWhole(files::Join(where.systemDirectory, kHostFile), &bytes)) return false;
  for (int index = 0; index < hostnamemap::kRecords; ++index) {
    // A record is used only when it fits wholly in the file.
    size_t offset = sizeof(HostNameHeader) + index * sizeof(HostNameRecord);
    if (offset + sizeof(HostNameRecord) > bytes.size()) break;
    HostNameRecord record = files::RecordAt<HostNameRecord>(bytes, offset);
    // A record is kept when either its address or its name begins with a non-zero byte.
    if (record.ip[0] != '\0' || record.hostName[0] != '\0') {
      records->push_back({index, files::ShownText(record.ip), files::ShownText(record.hostName)});
    }
  }
  return true;
}

nlohmann::ordered_json Stat(const files::Locations& where) {
  nlohmann::ordered_json stat;
  stat["table"] = TableStat(files::Join(where.systemDirectory, onlinetable::kFileName));
  stat["events"] = EventStat(files::Join(where.systemDirectory, kEventFile));
  stat["hostNames"] = HostStat(where);
  stat["log"] = LogStat(where);
  return stat;
}

int ShownMark(const files::Locations& where, const std::string& ip) {
  std::vector<uint8_t> bytes;
  // -1 means either an unreadable table or no used slot before the scan end with that ip; the
  // first match in slot order wins.
  if (!files::ReadWhole(files::Join(where.systemDirectory, onlinetable::kFileName), &bytes)) return -1;
  Table table(bytes);
  for (int position = 0; position < table.end; ++position) {
    if (table.Status(position) != onlinetable::kUsed) continue;
    OnlineSlot slot = table.Slot(position);
    if (files::FieldText(slot.ip) == ip) return slot.callbroadShown;
  }
  return -1;
}

bool PendingEvents(const files::Locations& where, std::vector<HostMachInfo>* events) {
  std::vector<uint8_t> bytes;
  // A readable queue shorter than its full layout also gives false.
  if (!files::ReadWhole(files::Join(where.systemDirectory, kEventFile), &bytes) || bytes.size() < kEventFileSize) {
    return false;
  }
  // Positions out of range are taken modulo the records, as the library
  // takes them.
  auto position = [&](size_t offset) {
    int32_t value = Int32At(bytes, offset);
    // -1 becomes R - 1 and R + 2 becomes 2, for R records.
    return (value % servicemap::kRecords + servicemap::kRecords) % servicemap::kRecords;
  };
  int32_t writePos = position(offsetof(ServiceMapHeader, writePos));
  // The walk runs from readPos up to writePos, wrapping at the last record; equal positions mean
  // an empty queue. Every position lies below R, and the size test above keeps each record inside
  // the bytes.
  for (int32_t readPos = position(offsetof(ServiceMapHeader, readPos)); readPos != writePos;
       readPos = (readPos + 1) % servicemap::kRecords) {
    HostMachRecord record =
        files::RecordAt<HostMachRecord>(bytes, sizeof(ServiceMapHeader) + readPos * sizeof(HostMachRecord));
    // Each text within its limit, as the consumer is handed it.
    HostMachInfo event = {};
    OnlineInfo& user = event.user;
    // The fixed counts copy each text up to its limit; the rest of `event` stays zeroed from its
    // {} initialization.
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
    // Any value other than 1 becomes 0.
    event.online = record.online == 1 ? 1 : 0;
    // The online time is the record's login time.
    event.onlineTime = record.loginTime;
    event.offlineTime = record.logoutTime;
    events->push_back(event);
  }
  return true;
}

bool UsedSlots(const files::Locations& where, std::vector<std::pair<int, OnlineSlot>>* slots) {
  std::vector<uint8_t> bytes;
  if (!files::ReadWhole(files::Join(where.systemDirectory, onlinetable::kFileName), &bytes) ||
      bytes.size() < kHeaderSize) {
    return false;
  }
  Table table(bytes);
  for (int position = 0; position < table.end; ++position) {
    if (table.Status(position) == onlinetable::kUsed) slots->emplace_back(position, table.Slot(position));
  }
  return true;
}

int OnlineCount(const files::Locations& where) {
  std::vector<uint8_t> bytes;
  // A readable file shorter than the header gives 0 positions and so a count of 0, not -1.
  if (!files::ReadWhole(files::Join(where.systemDirectory, onlinetable::kFileName), &bytes)) return -1;
  Table table(bytes);
  int online = 0;
  for (int position = 0; position < table.end; ++position) online += table.Status(position) == onlinetable::kUsed;
  return online;
}

}  // namespace inspect
