#pragma once
// The kill-and-park stress program: worker processes calling every export
// on one prefix, a supervisor that kills or parks them, and a checker that
// holds the raw files against what the workers journalled.
//
// Every field a call writes is a function of the address, and every time a
// call passes in names the worker and the call, so each stored record can be
// checked on its own and traced back to the call that wrote it.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exports.h"

namespace stress {

constexpr int kMaxWorkers = 32;
constexpr int kMaxPool = 1000;

// ---- Addresses and the fields written under them.

struct UserFields {
  std::string ip;
  std::string hostName;
  std::string customerName;
  int32_t cardType;
  std::string cardNo;
  std::string icNo;
  uint8_t extFlag;
  std::string extCode;
  std::string extText;
  uint8_t limitUse;
};
UserFields FieldsOf(int index);
std::string IpOf(int index);
// The pool index of an address text, -1 when it is none of the pool's.
int IndexOfIp(const std::string& ip, int pool);
// The address as FindIPIsShowedCallbroad takes it: its octets in memory order.
DWORD PackedIpOf(int index);
std::string IpOfPacked(uint32_t networkOrder);
inline int OwnerOf(int index, int workers) { return index % workers; }

// Times passed in: a worker and one of its call numbers.
constexpr int32_t kTimeBase = 1400000000;
constexpr int32_t kTimesPerWorker = 20000000;
inline int32_t TimeOf(int worker, uint32_t seq) {
  return kTimeBase + worker * kTimesPerWorker + static_cast<int32_t>(seq % kTimesPerWorker);
}
inline bool DecodeTime(int32_t time, int* worker, uint32_t* seq) {
  if (time < kTimeBase) return false;
  int64_t rest = static_cast<int64_t>(time) - kTimeBase;
  *worker = static_cast<int>(rest / kTimesPerWorker);
  *seq = static_cast<uint32_t>(rest % kTimesPerWorker);
  return *worker < kMaxWorkers;
}
// The host-name map's name of an address, naming the call that set it.
std::string HostMapNameOf(int index, uint32_t seq);
constexpr uint32_t kHostSeqModulus = 100000;

// "" when a record handed out or stored under `ip` holds exactly the
// address's fields and a login time from its owner; else what is wrong.
std::string CheckOnlineInfo(const OnlineInfo& info, int pool, int workers, int* index);

// ---- The calls of the mix.

enum Op : int {
  kRegister, kRemove,
  kFindIP, kFindIPs, kFindHost, kFindHosts, kFindCustomer, kFindCustomers, kFindName, kFindNames, kFindIC, kFindICs,
  kWalk, kWalks, kCountOnline, kCountRegist, kIsUsed, kIsUsedEx, kIsOnline, kIsLimit, kGetLimit, kShown,
  kTakeEvent, kHostSet, kHostGet, kLogWalk, kLogWalkShort, kLogOffsetRead, kLogOffsetRefresh, kLogOffsetReset,
  kLogOpenPath, kStubs,
  kOpCount
};
const char* OpName(int op);
int OpFromName(const std::string& name);

// ---- What the supervisor and the workers share: one page in the run folder.

struct WorkerStatus {
  std::atomic<uint32_t> nextSeq;
  std::atomic<uint32_t> inCall;  // the call's seq + 1 while it runs, else 0
  std::atomic<int32_t> op;
  std::atomic<int32_t> index;
  std::atomic<int32_t> pid;
};
struct StatusPage {
  std::atomic<uint32_t> stop;
  WorkerStatus workers[kMaxWorkers];
};

struct RunConfig {
  int workers = 8;
  int pool = 300;
  uint32_t seed = 1;
};
bool WriteConfig(const std::string& runDir, const RunConfig& config);
bool ReadConfig(const std::string& runDir, RunConfig* config);

std::string JournalPath(const std::string& runDir, int worker);
std::string CutsPath(const std::string& runDir);
std::string StatusPath(const std::string& runDir);
std::string PrefixOf(const std::string& runDir);
// The daily log files (uYYYYMMDD.rhg) in a folder, in date order.
std::vector<std::string> LogFileNames(const std::string& directory);

// ---- The worker.

struct WorkerOptions {
  std::string runDir;
  std::string library;
  int index = 0;
  uint32_t incarnation = 0;
};
int RunWorker(const WorkerOptions& options);

// ---- The checker.

struct CheckFigures {
  uint64_t calls = 0;
  uint64_t busy = 0;            // calls that waited out a mutex
  uint64_t longestCallUs = 0;
  std::string longestCall;
  uint64_t callsOverSecond = 0;
  uint64_t cuts = 0;            // calls a kill cut short
  int addressesDefinite = 0;    // checked against one acknowledged state
  int addressesAmbiguous = 0;   // a cut call left either state allowed
  int usedSlots = 0;
  uint64_t eventsTaken = 0;
  uint64_t logRecords = 0;
  int logFiles = 0;
};
struct CheckResult {
  CheckFigures figures;
  std::vector<std::string> violations;
  // What the self-test damages: addresses whose last change is one
  // acknowledged registration, or one acknowledged removal (with a login
  // time an earlier registration gave it), and addresses whose
  // registrations were acknowledged as logged.
  std::vector<int> definitelyRegistered;
  std::vector<std::pair<int, int32_t>> definitelyRemoved;
  std::vector<int> loggedAddresses;
};
// Checks the files of `systemDir` and `logDir` against the journals of
// `runDir`. `tool`, when not empty, is the operator's tool, whose `stat`
// and `check` must agree with what was read.
CheckResult CheckRun(const std::string& runDir, const std::string& systemDir, const std::string& logDir,
                     const std::string& tool);

// Damages copies of a finished run's files one way at a time and tells
// whether the checker caught each; 0 when it caught all.
int RunSelfTest(const std::string& runDir, const std::string& systemDir, const std::string& tool);

}  // namespace stress
