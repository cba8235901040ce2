#pragma once
// What the raw files say: the figures of `stat`, the inconsistencies of
// `check`, and the few things no export tells (the host-name records, the
// shown mark). Nothing here loads the library or changes a file.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"

#include "hostnameset.h"
#include "mapparamset.h"
#include "paramset.h"

namespace inspect {

// The side maps' names live in the library's units, which the tool does not
// link: it reads the files, it does not open them as the library does.
constexpr char kEventFile[] = "service_map.sys";
constexpr char kHostFile[] = "HostName_map.sys";
constexpr size_t kEventFileSize = sizeof(ServiceMapHeader) + servicemap::kRecords * sizeof(HostMachRecord) + 1;
constexpr size_t kHostFileSize = sizeof(HostNameHeader) + hostnamemap::kRecords * sizeof(HostNameRecord) + 1;

// One inconsistency. `code` is stable for scripts; `slot` and `offset` say
// where (-1 when the problem has no one place); `action` is what the library
// does with it: "create", "repair", "refuse to load", "refuse to read" or
// "use as it is".
struct Problem {
  std::string file;
  std::string text;
  std::string code;
  std::string action;
  int slot = -1;
  int64_t offset = -1;
};
std::vector<Problem> Check(const files::Locations& where);

nlohmann::ordered_json Stat(const files::Locations& where);
nlohmann::ordered_json HostStat(const files::Locations& where);

struct HostRecord {
  int index;
  std::string ip;
  std::string hostName;
};
// The host-name records that hold an address or a name; false when the map
// cannot be read.
bool HostRecords(const files::Locations& where, std::vector<HostRecord>* records);

// The shown mark of the user that lookups find under `ip`: 0 or 1 (or
// whatever byte the slot holds), -1 when nobody is registered there.
int ShownMark(const files::Locations& where, const std::string& ip);
// The used slots that the lookups see, read from the table's bytes; -1 when
// the table cannot be read. (The export that counts also repairs a table
// without an end marker by emptying positions 0 to 599.)
int OnlineCount(const files::Locations& where);

// The events waiting in the queue, oldest first, as the consumer will take
// them; false when the queue cannot be read.
bool PendingEvents(const files::Locations& where, std::vector<HostMachInfo>* events);

// The used slots the lookups see, in slot order, with their positions;
// false when the table cannot be read.
bool UsedSlots(const files::Locations& where, std::vector<std::pair<int, OnlineSlot>>* slots);

}  // namespace inspect
