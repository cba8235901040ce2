// The checker: reads the raw files a run left and holds each stored record
// to its address's fields and to the journalled call that wrote it, and
// each address to the last change acknowledged to its worker.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "clientregfile.h"
#include "encryptutil_pub.h"
#include "hostnameset.h"
#include "paramset.h"
#include "stress.h"
#include "stress_platform.h"

namespace stress {

namespace {

// Reads at most N bytes and stops at the first NUL, so a field filled to its full width without a
// terminator still yields N characters.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Copies min(To, From) bytes with no terminator added. Because InfoOf zeroes the target first, a
// 16-byte source copied into a 20-byte field leaves 4 zero bytes.
template <size_t To, size_t From>
void CopyField(char (&to)[To], const char (&from)[From]) {
  memcpy(to, from, To < From ? To : From);
}

// A stored slot or event as the record the lookups hand out, each text cut
// to the width that record gives it.
template <class Stored>
OnlineInfo InfoOf(const Stored& stored) {
  OnlineInfo info;
  memset(&info, 0, sizeof info);
  CopyField(info.ip, stored.ip);
  CopyField(info.hostName, stored.hostName);
  CopyField(info.customerName, stored.customerName);
  info.cardType = stored.cardType;
  CopyField(info.cardNo, stored.cardNo);
  info.loginTime = stored.loginTime;
  CopyField(info.icNo, stored.icNo);
  info.extFlag = stored.extFlag;
  CopyField(info.extCode, stored.extCode);
  CopyField(info.extText, stored.extText);
  return info;
}

// Reads the whole file. It returns false only when the file cannot be opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// memcpy avoids misaligned reads. Callers must keep offset + sizeof(Record) within bytes, which
// they do by checking the file size first.
template <class Record>
Record At(const std::vector<uint8_t>& bytes, size_t offset) {
  Record record;
  memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

// A change of one address: a journalled call, or one a kill cut short.
struct Change {
  uint32_t seq;
  int op;
  bool cut;
  int64_t result;
};

// One instance is used for one run. State gathered from the journals and cuts feeds every later
// check, so Run fixes the call order.
class Checker {
 public:
  Checker(const std::string& runDir, const std::string& systemDir, const std::string& logDir, const std::string& tool)
      : runDir_(runDir), systemDir_(systemDir), logDir_(logDir), tool_(tool) {}

  // Journals are read before cuts because ReadCuts skips calls already journalled. Events are
  // traced only after both, since cut calls can be traced too. Each address's changes are sorted
  // by seq so AllowedOf replays them in order. CheckTool runs last because it compares against
  // usedSlots, which CheckTable counts.
  CheckResult Run() {
    if (!ReadConfig(runDir_, &config_)) {
      Violation("run.txt is missing or unusable");
      // Without the run's configuration no other check can run, so this is the only violation
      // reported.
      return result_;
    }
    changes_.resize(config_.pool);
    ReadJournals();
    ReadCuts();
    for (const Taken& t : takenList_) TraceEvent(t.online, t.onlineTime, t.offlineTime, t.index, "taken event");
    for (auto& list : changes_)
      std::sort(list.begin(), list.end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
    CheckTable();
    CheckEvents();
    CheckHostNames();
    CheckLog();
    if (!tool_.empty()) CheckTool();
    return result_;
  }

 private:
  void Violation(const std::string& text) { result_.violations.push_back(text); }

  // The change that a time passed in names: the worker's call with that
  // number, which must be `op` on `index`.
  bool Traces(int32_t time, int op, int index) {
    int worker;
    uint32_t seq;
    if (!DecodeTime(time, &worker, &seq) || worker >= config_.workers) return false;
    auto found = calls_[worker].find(seq);
    return found != calls_[worker].end() && found->second.first == op && found->second.second == index;
  }

  // Each line holds "seq op index result micros", and a take-event line may add "E online
  // onlineTime offlineTime eventIndex". A "V" line carries the worker's own violation report,
  // which is copied from the text after the V.
  void ReadJournals() {
    for (int w = 0; w < config_.workers; ++w) {
      std::ifstream in(JournalPath(runDir_, w));
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint32_t seq;
        std::string opName;
        if (!(fields >> seq >> opName)) {
          Violation("worker " + std::to_string(w) + " journal line unreadable: " + line);
          continue;
        }
        if (opName == "V") {
          Violation("worker " + std::to_string(w) + " call " + std::to_string(seq) + ":" + line.substr(line.find('V') + 1));
          continue;
        }
        int index;
        long long result;
        unsigned long long micros;
        int op = OpFromName(opName);
        if (op < 0 || !(fields >> index >> result >> micros) || index < 0 || index >= config_.pool) {
          Violation("worker " + std::to_string(w) + " journal line unreadable: " + line);
          continue;
        }
        CheckFigures& f = result_.figures;
        ++f.calls;
        // busy counts calls of 450 ms or more, and callsOverSecond counts calls of a second or
        // more.
        if (micros >= 450000) ++f.busy;
        if (micros >= 1000000) ++f.callsOverSecond;
        if (micros > f.longestCallUs) {
          f.longestCallUs = micros;
          f.longestCall = "worker " + std::to_string(w) + " " + opName;
        }
        // Only registrations, removals and host-name sets enter calls_. A host set records its seq
        // modulo kHostSeqModulus, which CheckHostNames later matches against the number in the
        // stored name.
        if (op == kRegister || op == kRemove || op == kHostSet) {
          calls_[w][seq] = {op, index};
          if (op == kHostSet) {
            hostSets_[index].insert(seq % kHostSeqModulus);
          } else {
            changes_[index].push_back(Change{seq, op, false, result});
            if (op == kRegister) registrations_ += 1;
            // Only registrations acknowledged with result 0 count toward the log records CheckLog
            // requires.
            if (op == kRegister && result == 0) ++loggedRegistrations_[index];
            if (op == kRemove) removals_ += 1;
          }
        }
        std::string tag;
        // The && short-circuits, so the tag is read only for take-event lines. Each (online,
        // onlineTime, offlineTime) may be taken only once.
        if (op == kTakeEvent && fields >> tag && tag == "E") {
          int online, eventIndex;
          int32_t onlineTime, offlineTime;
          fields >> online >> onlineTime >> offlineTime >> eventIndex;
          ++f.eventsTaken;
          auto key = std::make_tuple(online, onlineTime, offlineTime);
          if (!taken_.insert(key).second)
            Violation("event taken twice: " + std::to_string(online) + " " + std::to_string(onlineTime) + " " +
                      std::to_string(offlineTime));
          takenList_.push_back({online, onlineTime, offlineTime, eventIndex});
        }
      }
    }
  }

  // Each line holds "worker seq op index". Lines out of range are skipped silently, and a call
  // already journalled is skipped because its journal line carries the result.
  void ReadCuts() {
    std::ifstream in(CutsPath(runDir_));
    int w, index;
    uint32_t seq;
    std::string opName;
    while (in >> w >> seq >> opName >> index) {
      int op = OpFromName(opName);
      if (w < 0 || w >= config_.workers || index < 0 || index >= config_.pool || op < 0) continue;
      if (calls_[w].count(seq) != 0) continue;  // journalled before the kill
      ++result_.figures.cuts;
      if (op == kRegister || op == kRemove || op == kHostSet) {
        calls_[w][seq] = {op, index};
        if (op == kHostSet) hostSets_[index].insert(seq % kHostSeqModulus);
        else changes_[index].push_back(Change{seq, op, true, 0});
        // A cut registration counts toward registrations_, which caps the log's records, but not
        // toward loggedRegistrations_, since its outcome is unknown.
        if (op == kRegister) registrations_ += 1;
        if (op == kRemove) removals_ += 1;
      }
    }
  }

  // An online event needs offlineTime 0 and an onlineTime that traces to a registration. An
  // offline event needs both times to trace, to a removal and to a registration. A negative index
  // skips the check.
  void TraceEvent(int online, int32_t onlineTime, int32_t offlineTime, int index, const std::string& what) {
    if (index < 0) return;
    bool traced = online == 1 ? Traces(onlineTime, kRegister, index) && offlineTime == 0
                              : Traces(offlineTime, kRemove, index) && Traces(onlineTime, kRegister, index);
    if (!traced)
      Violation(what + " of " + IpOf(index) + " (" + std::to_string(online) + " " + std::to_string(onlineTime) +
                " " + std::to_string(offlineTime) + ") traces to no call");
  }

  // What an address may be found as: the state its last acknowledged change
  // left, or any a later cut call may have left.
  struct Allowed {
    std::set<int32_t> times;
    bool absent = true;
    bool cutSinceAck = false;
    bool definite() const { return !cutSinceAck; }
  };
  // Replays the changes in seq order. An acknowledged registration with result 0 or 8 resets the
  // state to exactly that time. An acknowledged removal with result 0 resets it to absent, and any
  // other result changes nothing. A cut adds its time if it registers, allows absence, and makes
  // the state ambiguous. Example: acknowledged register at seq 4, then cut remove at seq 7 gives
  // {T4}, absent, ambiguous; a later acknowledged register at seq 9 gives {T9}, present, definite.
  Allowed AllowedOf(int index, int worker) {
    Allowed allowed;
    for (const Change& change : changes_[index]) {
      int32_t time = TimeOf(worker, change.seq);
      if (!change.cut) {
        if (change.op == kRegister && (change.result == 0 || change.result == 8)) {
          allowed = Allowed{{time}, false, false};
        } else if (change.op == kRemove && change.result == 0) {
          allowed = Allowed{{}, true, false};
        }
      } else {
        if (change.op == kRegister) allowed.times.insert(time);
        allowed.absent = true;
        allowed.cutSinceAck = true;
      }
    }
    return allowed;
  }

  // Acts only on definite addresses. A present address is listed as registered. An absent one is
  // listed as removed, with the time of its earliest acknowledged registration in seq order.
  void NoteDefinite(int index, const Allowed& allowed) {
    if (!allowed.definite()) return;
    if (!allowed.absent) result_.definitelyRegistered.push_back(index);
    if (allowed.absent) {
      for (const Change& change : changes_[index]) {
        if (change.op == kRegister && !change.cut && change.result == 0) {
          result_.definitelyRemoved.push_back({index, TimeOf(OwnerOf(index, config_.workers), change.seq)});
          break;
        }
      }
    }
    if (loggedRegistrations_.count(index) != 0 && loggedRegistrations_[index] > 0)
      result_.loggedAddresses.push_back(index);
  }

  // Scans every slot position of the table. Used or deleted slots may not follow the first free
  // one. Each used slot must pass CheckOnlineInfo, carry the expected marks and a loginTime that
  // traces to a registration. Each address's used slots are then held to AllowedOf: missing only
  // where absence is allowed, the first slot's time among the allowed times, and more than one
  // slot only after a cut.
  void CheckTable() {
    std::string path = systemDir_ + "/" + onlinetable::kFileName;
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) return Violation("table: cannot be read");
    if (bytes.size() != onlinetable::kFileSize) return Violation("table: size " + std::to_string(bytes.size()));
    OnlineTableHeader header = At<OnlineTableHeader>(bytes, 0);
    if (Text(header.versionTag) != onlinetable::kVersionTag) Violation("table: version tag '" + Text(header.versionTag) + "'");
    std::vector<std::vector<OnlineSlot>> used(config_.pool);
    int firstFree = -1;
    for (int position = 0; position < onlinetable::kSlotPositions; ++position) {
      OnlineSlot slot = At<OnlineSlot>(bytes, onlinetable::kHeaderSize + position * onlinetable::kSlotSize);
      std::string where = "table: slot " + std::to_string(position);
      // A new table's first slot is all zero bytes: inert, and so never used.
      static const OnlineSlot kZero{};
      if (memcmp(&slot, &kZero, sizeof slot) == 0) continue;
      if (slot.status != onlinetable::kUsed && slot.status != onlinetable::kDeleted && slot.status != onlinetable::kFree) {
        Violation(where + " status byte " + std::to_string(static_cast<uint8_t>(slot.status)));
        continue;
      }
      if (slot.status == onlinetable::kFree) {
        if (firstFree < 0) firstFree = position;
        continue;
      }
      if (firstFree >= 0) {
        Violation(where + " is in use or deleted after the first free slot " + std::to_string(firstFree));
        continue;
      }
      if (slot.status != onlinetable::kUsed) continue;
      ++result_.figures.usedSlots;
      OnlineInfo info = InfoOf(slot);
      int index = -1;
      std::string wrong = CheckOnlineInfo(info, config_.pool, config_.workers, &index);
      if (!wrong.empty()) {
        Violation(where + " torn or foreign: " + wrong);
        continue;
      }
      if (slot.statusCopy != onlinetable::kUsed || slot.limitUse != FieldsOf(index).limitUse || slot.callbroadShown > 1)
        Violation(where + " (" + IpOf(index) + ") statusCopy, limitUse or shown mark wrong");
      if (!Traces(slot.loginTime, kRegister, index))
        Violation(where + " (" + IpOf(index) + ") loginTime " + std::to_string(slot.loginTime) + " traces to no registration");
      used[index].push_back(slot);
    }
    if (firstFree < 0) Violation("table: no free slot ends the scan");

    for (int index = 0; index < config_.pool; ++index) {
      Allowed allowed = AllowedOf(index, OwnerOf(index, config_.workers));
      NoteDefinite(index, allowed);
      (allowed.definite() ? result_.figures.addressesDefinite : result_.figures.addressesAmbiguous) += 1;
      std::string ip = IpOf(index);
      if (used[index].empty()) {
        if (!allowed.absent) Violation("table: " + ip + " is missing, but its registration was acknowledged");
        continue;
      }
      int32_t found = used[index][0].loginTime;
      if (allowed.times.count(found) == 0)
        Violation("table: " + ip + " holds loginTime " + std::to_string(found) +
                  (allowed.absent && allowed.times.empty() ? ", but its removal was acknowledged"
                                                           : ", not its last acknowledged registration"));
      if (used[index].size() > 1 && !allowed.cutSinceAck)
        Violation("table: " + ip + " is used in " + std::to_string(used[index].size()) + " slots");
    }
  }

  // The events file is a ring. The record at writePos is skipped, and any record within the unread
  // span from readPos up to writePos must be non-empty.
  void CheckEvents() {
    std::string path = systemDir_ + "/" + servicemap::kLayout.fileName;
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) return Violation("events: cannot be read");
    if (bytes.size() != servicemap::kLayout.fileSize) return Violation("events: size " + std::to_string(bytes.size()));
    ServiceMapHeader header = At<ServiceMapHeader>(bytes, 0);
    if (header.writePos < 0 || header.writePos >= servicemap::kRecords || header.readPos < 0 ||
        header.readPos >= servicemap::kRecords)
      return Violation("events: writePos " + std::to_string(header.writePos) + " readPos " + std::to_string(header.readPos));
    for (int32_t i = 0; i < servicemap::kRecords; ++i) {
      if (i == header.writePos) continue;  // may hold what a killed writer began
      HostMachRecord record = At<HostMachRecord>(bytes, sizeof(ServiceMapHeader) + i * sizeof(HostMachRecord));
      // This measures each record's distance from readPos modulo the ring size against the span's
      // length. If the ring had 8 records, readPos 6 and writePos 2 would give a span of 4
      // (records 6, 7, 0, 1): record 1 is at distance 3, unread, while record 3 is at distance 5,
      // outside.
      bool unread = (i - header.readPos + servicemap::kRecords) % servicemap::kRecords <
                    (header.writePos - header.readPos + servicemap::kRecords) % servicemap::kRecords;
      std::string where = "events: record " + std::to_string(i);
      if (record.ip[0] == 0) {
        if (unread) Violation(where + " is unread but empty");
        continue;
      }
      OnlineInfo info = InfoOf(record);
      int index = -1;
      std::string wrong = CheckOnlineInfo(info, config_.pool, config_.workers, &index);
      if (!wrong.empty() || record.online > 1) {
        Violation(where + " torn or foreign: " + wrong + " online=" + std::to_string(record.online));
        continue;
      }
      TraceEvent(record.online, record.loginTime, record.logoutTime, index, where);
    }
  }

  // A bad nextPos is reported but the scan goes on. Each non-empty record must be a pool address,
  // live only once, and named "H<index>.<n>", where n was recorded by a host-name set on that
  // index.
  void CheckHostNames() {
    std::string path = systemDir_ + "/" + hostnamemap::kLayout.fileName;
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) return Violation("hostNames: cannot be read");
    if (bytes.size() != hostnamemap::kLayout.fileSize) return Violation("hostNames: size " + std::to_string(bytes.size()));
    HostNameHeader header = At<HostNameHeader>(bytes, 0);
    if (header.nextPos < 0 || header.nextPos >= hostnamemap::kRecords)
      Violation("hostNames: nextPos " + std::to_string(header.nextPos));
    std::set<int> live;
    for (int32_t i = 0; i < hostnamemap::kRecords; ++i) {
      HostNameRecord record = At<HostNameRecord>(bytes, sizeof(HostNameHeader) + i * sizeof(HostNameRecord));
      if (record.ip[0] == 0) continue;
      std::string where = "hostNames: record " + std::to_string(i);
      int index = IndexOfIp(Text(record.ip), config_.pool);
      if (index < 0) {
        Violation(where + " holds an address outside the pool: '" + Text(record.ip) + "'");
        continue;
      }
      if (!live.insert(index).second) Violation(where + ": " + IpOf(index) + " is live twice");
      std::string name = Text(record.hostName);
      std::string prefix = "H" + std::to_string(index) + ".";
      char* end = nullptr;
      // When the prefix does not match, n is kHostSeqModulus, which no recorded value can equal
      // since all are reduced modulo it. `end` also stays nullptr, so the check below fails either
      // way.
      unsigned long n = name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size()
                            ? strtoul(name.c_str() + prefix.size(), &end, 10)
                            : kHostSeqModulus;
      if (end == nullptr || *end != 0 || hostSets_[index].count(static_cast<uint32_t>(n)) == 0)
        Violation(where + ": " + IpOf(index) + " has name '" + name + "', set by no call");
    }
  }

  // Every log file must have a head-plus-whole-records size, the expected signature, and a
  // readOffset of 0 or on a record boundary. Each record must decipher to a pool address whose
  // fields match FieldsOf. Online records per address must be at least the registrations
  // acknowledged as logged, and the total may not exceed all registrations and removals made.
  void CheckLog() {
    std::vector<std::string> names = LogFileNames(logDir_);
    std::vector<uint64_t> logged(config_.pool, 0);
    Rc4Cipher cipher;
    for (const std::string& name : names) {
      ++result_.figures.logFiles;
      std::vector<uint8_t> bytes;
      std::string where = "log " + name;
      if (!ReadFile(logDir_ + "/" + name, &bytes)) {
        Violation(where + ": cannot be read");
        continue;
      }
      if (bytes.size() < clientreglog::kHeadSize ||
          (bytes.size() - clientreglog::kHeadSize) % clientreglog::kItemSize != 0)
        Violation(where + ": size " + std::to_string(bytes.size()) + " is not 100 + k*150");
      // The size check above only reports a violation. This line skips files too short for a head,
      // and the integer division below ignores a trailing partial record.
      if (bytes.size() < clientreglog::kHeadSize) continue;
      ClientRegFileHead head = At<ClientRegFileHead>(bytes, 0);
      char signature[sizeof head.signature] = {};
      // The expected signature is padded with zeros to the field's width before the comparison.
      memcpy(signature, clientreglog::kSignature, sizeof clientreglog::kSignature);
      if (memcmp(signature, head.signature, sizeof signature) != 0) Violation(where + ": signature");
      int64_t offset = head.readOffset;
      if (offset != 0 && (offset < clientreglog::kHeadSize || offset > static_cast<int64_t>(bytes.size()) ||
                          (offset - clientreglog::kHeadSize) % clientreglog::kItemSize != 0))
        Violation(where + ": readOffset " + std::to_string(offset) + " is not on a record boundary");
      size_t records = (bytes.size() - clientreglog::kHeadSize) / clientreglog::kItemSize;
      result_.figures.logRecords += records;
      for (size_t r = 0; r < records; ++r) {
        ClientRegItem item;
        const uint8_t* raw = bytes.data() + clientreglog::kHeadSize + r * clientreglog::kItemSize;
        cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, raw, clientreglog::kItemSize,
                     reinterpret_cast<uint8_t*>(&item), sizeof item);
        std::string ip = IpOfPacked(item.ipAddress);
        int index = IndexOfIp(ip, config_.pool);
        if (index < 0) {
          Violation(where + ": record " + std::to_string(r + 1) + " does not decipher to a pool address");
          continue;
        }
        UserFields want = FieldsOf(index);
        if (Text(item.hostName) != want.hostName || Text(item.customerName) != want.customerName ||
            item.cardType != static_cast<uint8_t>(want.cardType) || Text(item.cardNo) != want.cardNo ||
            Text(item.icNo) != want.icNo || item.extFlag != want.extFlag || item.online > 1) {
          Violation(where + ": record " + std::to_string(r + 1) + " of " + ip + " is torn");
          continue;
        }
        if (item.online == 1) ++logged[index];
      }
    }
    for (int index = 0; index < config_.pool; ++index)
      if (logged[index] < loggedRegistrations_[index])
        Violation("log: " + IpOf(index) + " has " + std::to_string(logged[index]) + " registration records, but " +
                  std::to_string(loggedRegistrations_[index]) + " registrations were acknowledged as logged");
    if (result_.figures.logRecords > registrations_ + removals_)
      Violation("log: " + std::to_string(result_.figures.logRecords) + " records, more than the " +
                std::to_string(registrations_ + removals_) + " registrations and removals made");
  }

  // The operator's tool must find the files sound and count what we count.
  void CheckTool() {
    std::string where = " --system-dir \"" + systemDir_ + "\" --log-dir \"" + logDir_ + "\"";
    std::string check = RunTool("check" + where);
    if (checkStatus_ != 0) Violation("the tool's check found: " + check);
    std::string stat = RunTool("stat --json" + where);
    nlohmann::json figures = nlohmann::json::parse(stat, nullptr, false);
    if (figures.is_discarded() || !figures.contains("table")) return Violation("the tool's stat: " + stat);
    int used = figures["table"].value("used", -1);
    if (used != result_.figures.usedSlots)
      Violation("the tool's stat counts " + std::to_string(used) + " used slots, the checker " +
                std::to_string(result_.figures.usedSlots));
  }

  // checkStatus_ is overwritten on every call, so CheckTool reads the check's status before
  // running stat.
  std::string RunTool(const std::string& arguments) {
    std::string output;
    RunCommand(tool_, arguments, &output, &checkStatus_);
    return output;
  }

  std::string runDir_, systemDir_, logDir_, tool_;
  RunConfig config_;
  CheckResult result_;
  // Indexed by worker and sized kMaxWorkers. Traces rejects any worker at or beyond
  // config_.workers before indexing.
  std::unordered_map<uint32_t, std::pair<int, int>> calls_[kMaxWorkers];  // seq -> op, index
  std::vector<std::vector<Change>> changes_;
  std::map<int, std::set<uint32_t>> hostSets_;
  std::map<int, uint64_t> loggedRegistrations_;
  std::set<std::tuple<int, int32_t, int32_t>> taken_;
  struct Taken {
    int online;
    int32_t onlineTime, offlineTime;
    int index;
  };
  std::vector<Taken> takenList_;
  uint64_t registrations_ = 0, removals_ = 0;
  int checkStatus_ = 0;
};

}  // namespace

// Builds a fresh Checker for each call and runs it once.
CheckResult CheckRun(const std::string& runDir, const std::string& systemDir, const std::string& logDir,
                     const std::string& tool) {
  Checker checker(runDir, systemDir, logDir, tool);
  return checker.Run();
}

}  // namespace stress
