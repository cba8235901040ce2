/*
 * Everything a pool slot should hold is computed from its index alone: the address, the packed
 * address, the user fields and the host-map names. A record read back can therefore be checked
 * against its address with no stored copy, and CheckOnlineInfo does this by mapping the address
 * back to an index and comparing each field. The file also holds the op-name table, the run.txt
 * read and write, the paths of the run folder's files, and the listing of dated log files in a
 * directory.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "stress.h"

namespace stress {

namespace {

// Position in this table is the op number: OpName indexes it and OpFromName returns the position
// of the first name that matches.
const char* const kOpNames[kOpCount] = {
    "reg", "rem",
    "find_ip", "find_ip_s", "find_host", "find_host_s", "find_customer", "find_customer_s", "find_name",
    "find_name_s", "find_ic", "find_ic_s",
    "walk", "walk_s", "count_online", "count_regist", "is_used", "is_used_ex", "is_online", "is_limit",
    "get_limit", "shown",
    "take_event", "host_set", "host_get", "log_walk", "log_walk_short", "log_offset_read", "log_offset_refresh",
    "log_offset_reset", "log_open_path", "stubs"};

// Stops at the first NUL or after N chars, whichever comes first, so a fixed field that fills its
// whole array is still read without running past it.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::string IpOf(int index) {
  char text[32];
  snprintf(text, sizeof text, "10.77.%d.%d", index / 250, index % 250 + 1);
  return text;
}

int IndexOfIp(const std::string& ip, int pool) {
  int a, b, c, d;
  char tail;
  if (sscanf(ip.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4 || a != 10 || b != 77) return -1;
  if (d < 1 || d > 250 || c < 0) return -1;
  int index = c * 250 + d - 1;
  if (index >= pool || IpOf(index) != ip) return -1;
  return index;
}

// Bytes are laid out in memory in address order, which is network order, and memcpy avoids an
// aliasing cast. IpOfPacked reads them back in the same order.
DWORD PackedIpOf(int index) {
  uint8_t bytes[4] = {10, 77, static_cast<uint8_t>(index / 250), static_cast<uint8_t>(index % 250 + 1)};
  DWORD packed;
  memcpy(&packed, bytes, sizeof packed);
  return packed;
}

std::string IpOfPacked(uint32_t networkOrder) {
  uint8_t bytes[4];
  memcpy(bytes, &networkOrder, sizeof bytes);
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// For example, index 7 gives host h7, card type 8, card C000007, extFlag 7 and limitUse 0. Index 3
// gives limitUse 1, because limitUse is set on every third index.
UserFields FieldsOf(int index) {
  UserFields fields;
  fields.ip = IpOf(index);
  fields.hostName = "h" + std::to_string(index);
  fields.customerName = "Name " + std::to_string(index);
  fields.cardType = 1 + index % 100;
  char cardNo[32];
  snprintf(cardNo, sizeof cardNo, "C%06d", index);
  fields.cardNo = cardNo;
  fields.icNo = "IC" + std::to_string(index);
  fields.extFlag = static_cast<uint8_t>(index % 251);
  fields.extCode = "X" + std::to_string(index);
  fields.extText = "text of " + std::to_string(index);
  fields.limitUse = index % 3 == 0 ? 1 : 0;
  return fields;
}

// The sequence number is reduced modulo kHostSeqModulus, so names repeat once seq wraps past it.
std::string HostMapNameOf(int index, uint32_t seq) {
  return "H" + std::to_string(index) + "." + std::to_string(seq % kHostSeqModulus);
}

// Returns "" when the record matches, and otherwise the address followed by every mismatch found.
// *indexOut is written even when the index is -1. The login time must decode to a worker and
// sequence, and that worker must be the one OwnerOf assigns to the index.
std::string CheckOnlineInfo(const OnlineInfo& info, int pool, int workers, int* indexOut) {
  std::string ip = Text(info.ip);
  int index = IndexOfIp(ip, pool);
  if (indexOut != nullptr) *indexOut = index;
  if (index < 0) return "an address outside the pool: '" + ip + "'";
  UserFields want = FieldsOf(index);
  std::string wrong;
  auto compare = [&](const char* name, const std::string& got, const std::string& expected) {
    if (got != expected) wrong += std::string(" ") + name + "='" + got + "' (want '" + expected + "')";
  };
  compare("hostName", Text(info.hostName), want.hostName);
  compare("customerName", Text(info.customerName), want.customerName);
  compare("cardType", std::to_string(info.cardType), std::to_string(want.cardType));
  compare("cardNo", Text(info.cardNo), want.cardNo);
  compare("icNo", Text(info.icNo), want.icNo);
  compare("extFlag", std::to_string(info.extFlag), std::to_string(want.extFlag));
  compare("extCode", Text(info.extCode), want.extCode);
  compare("extText", Text(info.extText), want.extText);
  int worker;
  uint32_t seq;
  if (!DecodeTime(info.loginTime, &worker, &seq) || worker != OwnerOf(index, workers))
    wrong += " loginTime=" + std::to_string(info.loginTime) + " names no call of the address's worker";
  return wrong.empty() ? "" : ip + ":" + wrong;
}

const char* OpName(int op) { return op >= 0 && op < kOpCount ? kOpNames[op] : "?"; }

int OpFromName(const std::string& name) {
  for (int op = 0; op < kOpCount; ++op)
    if (name == kOpNames[op]) return op;
  return -1;
}

// The result is the stream state after the writes, so it is false if run.txt could not be created.
bool WriteConfig(const std::string& runDir, const RunConfig& config) {
  std::ofstream out(runDir + "/run.txt");
  out << "workers " << config.workers << "\npool " << config.pool << "\nseed " << config.seed << "\n";
  return static_cast<bool>(out);
}

// Scans key/value pairs in any order, counting each key whose value parses. Success needs a count
// of 3, with workers and pool inside the same limits that main enforces.
bool ReadConfig(const std::string& runDir, RunConfig* config) {
  std::ifstream in(runDir + "/run.txt");
  std::string key;
  int found = 0;
  while (in >> key) {
    if (key == "workers" && in >> config->workers) ++found;
    if (key == "pool" && in >> config->pool) ++found;
    if (key == "seed" && in >> config->seed) ++found;
  }
  return found == 3 && config->workers > 0 && config->workers <= kMaxWorkers && config->pool > 0 &&
         config->pool <= kMaxPool;
}

std::string JournalPath(const std::string& runDir, int worker) {
  return runDir + "/journal-" + std::to_string(worker) + ".txt";
}
std::string CutsPath(const std::string& runDir) { return runDir + "/cuts.txt"; }
std::string StatusPath(const std::string& runDir) { return runDir + "/status.bin"; }
std::string PrefixOf(const std::string& runDir) { return runDir + "/prefix"; }

}  // namespace stress

namespace stress {

// Keeps 13-character names of the form u........rhg, the shape TodaysLogFileName writes. Because
// the date digits are fixed width, sorting by name also sorts by date. A directory that cannot be
// opened yields an empty list.
std::vector<std::string> LogFileNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() == 13 && name[0] == 'u' && name.compare(9, 4, ".rhg") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace stress
