// A worker: a weighted random mix of every export on the pool's addresses.
// It changes only the addresses it owns, so whatever it was told last about
// one of them is what every lookup must show until its next change; other
// workers' addresses it reads and holds to their fields only.

#include <cstdio>
#include <random>

#include "clientregfile.h"
#include "stress.h"
#include "stress_platform.h"

namespace stress {

namespace {

// Every export the workers use is listed once here; the same list declares the Exports members and
// resolves them, so a name added here gets both.
#define STRESS_EXPORTS(X)                                                                                        \
  X(AddUser) X(DeleteUser) X(CheckUserID) X(ClearRegistCount) X(AddUserEx) X(GetFirstOnlineInfoPos)             \
  X(GetNextOnlineInfo) X(FindInfoByIP) X(FindInfoByHostName) X(FindInfoByCustomer) X(FindInfoByCustomerName)   \
  X(FindInfoByICNo) X(FindInfoByIP_s) X(FindInfoByHostName_s) X(FindInfoByCustomer_s) X(FindInfoByCustomerName_s) \
  X(FindInfoByICNo_s) X(GetNextOnlineInfo_s) X(AddUserByQelOnly) X(DeleteUserQelOnly) X(IsUsed) X(IsUsedEx)     \
  X(IsOnline) X(IsLimitUseByIP) X(getLimitIPInfoByIP) X(FindIPIsShowedCallbroad) X(GetOnlineCount)               \
  X(GetRegistCount) X(GetNewHostMachInfo) X(InsertHostNameWithIP) X(GetHostNameByIP) X(OpenClientRegFile)        \
  X(OpenClientRegLogFile) X(CloseClientRegFile) X(GetFirstClientRegPos) X(GetNextClientReg) X(GetNextClientRegEx) \
  X(GetClientRegByOffset) X(RefreshClientRegOffset) X(ResetClientRegOffset)

struct Exports {
// Each member has the type of the library function declared in the headers, and stays null until
// resolved.
#define STRESS_MEMBER(name) decltype(&::name) name = nullptr;
  STRESS_EXPORTS(STRESS_MEMBER)
#undef STRESS_MEMBER
};

// Tries every name even after one is missing, adding each missing one after a space (e.g. " IsUsed
// IsOnline"), and returns true only when none is missing.
bool Resolve(void* library, Exports* exports, std::string* missing) {
#define STRESS_RESOLVE(name)                                                        \
  exports->name = reinterpret_cast<decltype(&::name)>(ExportOf(library, #name)); \
  if (exports->name == nullptr) *missing += " " #name;
  STRESS_EXPORTS(STRESS_RESOLVE)
#undef STRESS_RESOLVE
  return missing->empty();
}

// Relative weights of the calls in the mix.
const int kWeights[kOpCount] = {
    /*reg*/ 16, /*rem*/ 8,
    /*finds*/ 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    /*walk*/ 2, 2, /*counts*/ 2, 1, /*is_used*/ 2, 2, /*is_online*/ 2, /*limits*/ 2, 2, /*shown*/ 3,
    /*take_event*/ 6, /*host_set*/ 4, /*host_get*/ 4, /*log walks*/ 1, 1, /*offset queue*/ 3, 3, 1,
    /*log_open_path*/ 1, /*stubs*/ 1};

// A call that took this long waited out a mutex: it may have found nothing.
constexpr uint64_t kBusyMicros = 450000;

// What this worker was last told about one of its own addresses.
struct Expect {
  // False until this worker has an acknowledged change for the address; the checks skip unknown
  // addresses.
  bool known = false;
  bool present = false;
  // The time this worker passed to its last acknowledged registration.
  int32_t loginTime = 0;
  // Set once a shown query has answered after the last registration.
  bool shown = false;
  std::string hostMapName;  // empty until a set was acknowledged
};

template <size_t N>
std::string Text(const char (&field)[N]) {
  // A fixed field may fill all N bytes with no terminator; strnlen stops at N, e.g. a full char[8]
  // gives an 8-character string.
  return std::string(field, strnlen(field, N));
}

class Worker {
 public:
  // The random stream mixes the seed, the worker index and the incarnation, so each restart draws
  // a different stream that is still fixed by the run's seed.
  Worker(const WorkerOptions& options, const RunConfig& config, const Exports& exports, StatusPage* page,
         Journal& journal)
      : options_(options), config_(config), x_(exports), page_(page), journal_(journal),
        status_(page->workers[options.index]),
        random_(config.seed * 7919u + static_cast<uint32_t>(options.index) * 104729u + options.incarnation),
        expect_(config.pool) {
    // own_ holds the pool indexes whose owner is this worker.
    for (int index = 0; index < config.pool; ++index)
      if (OwnerOf(index, config.workers) == options.index) own_.push_back(index);
    int total = 0;
    for (int weight : kWeights) total += weight;
    totalWeight_ = total;
  }

  void Run() {
    while (page_->stop.load() == 0) Step();
  }

 private:
  int PickOp() {
    // A roll in [0, total weight) is walked down the weights, e.g. roll 20 passes register (16),
    // leaves 4, and picks remove (8).
    int roll = static_cast<int>(random_() % static_cast<uint32_t>(totalWeight_));
    for (int op = 0; op < kOpCount; ++op) {
      if (roll < kWeights[op]) return op;
      roll -= kWeights[op];
    }
    return kFindIP;
  }
  // 0 when this worker owns nothing; only reads get there, since Step turns changing calls into
  // kFindIP then.
  int PickOwn() { return own_.empty() ? 0 : own_[random_() % own_.size()]; }
  // Half the reads target this worker's own addresses, where results can be checked against its
  // expectations.
  int PickAny() { return random_() % 2 == 0 ? PickOwn() : static_cast<int>(random_() % config_.pool); }
  bool Mine(int index) const { return OwnerOf(index, config_.workers) == options_.index; }

  void Step() {
    int op = PickOp();
    // Calls that change an address only ever target this worker's own addresses, so no other
    // worker changes what it expects.
    bool changes = op == kRegister || op == kRemove || op == kHostSet || op == kShown;
    if (own_.empty() && changes) op = kFindIP;
    int index = changes ? PickOwn() : PickAny();
    // nextSeq sits on the shared page and is not reset by the supervisor's Start, so sequence
    // numbers keep rising across incarnations.
    uint32_t seq = status_.nextSeq.fetch_add(1);
    seq_ = seq;
    status_.op.store(op);
    status_.index.store(index);
    // op, index and then inCall are published before the call, so a supervisor that kills the
    // worker now can journal which call was cut; seq + 1 keeps 0 free for "no call".
    status_.inCall.store(seq + 1);
    detail_.clear();
    uint64_t start = MonotonicMicros();
    int64_t result = Call(op, index, seq);
    elapsed_ = MonotonicMicros() - start;
    Check(op, index, result);
    // The entry reads "seq op index result micros", then any detail, then one "seq V text" line
    // per violation.
    char line[160];
    snprintf(line, sizeof line, "%u %s %d %lld %llu", seq, OpName(op), index, static_cast<long long>(result),
             static_cast<unsigned long long>(elapsed_));
    std::string text = line;
    if (!detail_.empty()) text += " " + detail_;
    for (const std::string& violation : violations_) text += "\n" + std::to_string(seq) + " V " + violation;
    violations_.clear();
    // The whole entry goes in one Append, so a kill leaves it whole or absent.
    journal_.Append(text + "\n");
    // inCall is cleared only after the entry is written, so a kill before that point still
    // journals the call as cut.
    status_.inCall.store(0);
  }

  // Tagged with op_, which Call sets before the library is entered.
  void Violation(const std::string& text) { violations_.push_back(std::string(OpName(op_)) + ": " + text); }
  // A call that took at least 0.45 s is treated as having waited out a mutex.
  bool Busy() const { return elapsed_ >= kBusyMicros; }

  // A user record handed out: whole, and for an address of this worker's,
  // the one it registered last.
  void CheckUser(const OnlineInfo& info, int wantIndex) {
    int index = -1;
    // wantIndex is -1 for table walks, where any address may come back.
    std::string wrong = CheckOnlineInfo(info, config_.pool, config_.workers, &index);
    if (!wrong.empty()) {
      Violation("torn or foreign record: " + wrong);
      return;
    }
    if (wantIndex >= 0 && index != wantIndex) Violation("asked for " + IpOf(wantIndex) + ", got " + IpOf(index));
    // Only this worker's own addresses with a known state are held to an expectation.
    if (!Mine(index) || !expect_[index].known) return;
    const Expect& want = expect_[index];
    if (!want.present) {
      Violation(IpOf(index) + " found, but its removal was acknowledged");
    } else if (info.loginTime != want.loginTime) {
      Violation(IpOf(index) + " has loginTime " + std::to_string(info.loginTime) + ", acknowledged " +
                std::to_string(want.loginTime));
    }
  }
  // A lookup that found nobody at an address of this worker's.
  void CheckMissing(int index) {
    // A miss on an address this worker registered is accepted only when the call was busy.
    if (Mine(index) && expect_[index].known && expect_[index].present && !Busy())
      Violation(IpOf(index) + " not found, but its registration was acknowledged");
  }
  void CheckLookup(bool found, const OnlineInfo& info, int index) {
    if (found) {
      CheckUser(info, index);
    } else {
      CheckMissing(index);
    }
  }
  // A log record: whole, its fields those of its address.
  void CheckLogItem(const ClientRegItem& item, bool whole) {
    std::string ip = IpOfPacked(item.ipAddress);
    int index = IndexOfIp(ip, config_.pool);
    if (index < 0) {
      Violation("log record of an address outside the pool: " + ip);
      return;
    }
    // The fields follow from the address index alone, so any record can be checked without knowing
    // who wrote it.
    UserFields want = FieldsOf(index);
    bool ok = Text(item.hostName) == want.hostName && Text(item.customerName) == want.customerName &&
              item.cardType == static_cast<uint8_t>(want.cardType) && Text(item.cardNo) == want.cardNo &&
              item.online <= 1;
    // A short-form record holds no icNo or extFlag, so these are compared only for whole records.
    if (whole) ok = ok && Text(item.icNo) == want.icNo && item.extFlag == want.extFlag;
    if (!ok) Violation("log record of " + ip + " does not hold its fields");
  }

  // Returns the library's own result, 1 or 0 for found or not on lookups, or the number of records
  // walked.
  int64_t Call(int op, int index, uint32_t seq) {
    op_ = op;
    UserFields f = FieldsOf(index);
    const char* ip = f.ip.c_str();
    // The found record goes into lastInfo_, so Check can read it after Call returns.
    OnlineInfo& info = lastInfo_;
    memset(&info, 0, sizeof info);
    found_ = false;
    // Lookups that hand out a pointer are copied at once; the checks then work on the copy.
    auto copy = [&](const OnlineInfo* found) {
      if (found != nullptr) memcpy(&info, found, sizeof info);
      return found != nullptr;
    };
    switch (op) {
      case kRegister:
        return x_.AddUserByQelOnly(ip, f.hostName.c_str(), f.customerName.c_str(), f.cardType, f.cardNo.c_str(),
                                   f.icNo.c_str(), f.extFlag, f.extCode.c_str(), f.extText.c_str(), f.limitUse,
                                   TimeOf(options_.index, seq));
      case kRemove:
        return x_.DeleteUserQelOnly(ip, f.hostName.c_str(), TimeOf(options_.index, seq));
      case kFindIP: found_ = copy(x_.FindInfoByIP(ip)); return found_;
      case kFindIPs: found_ = x_.FindInfoByIP_s(ip, &info); return found_;
      case kFindHost: found_ = copy(x_.FindInfoByHostName(f.hostName.c_str())); return found_;
      case kFindHosts: found_ = x_.FindInfoByHostName_s(f.hostName.c_str(), &info); return found_;
      case kFindCustomer: found_ = copy(x_.FindInfoByCustomer(f.cardType, f.cardNo.c_str())); return found_;
      case kFindCustomers: found_ = x_.FindInfoByCustomer_s(f.cardType, f.cardNo.c_str(), &info); return found_;
      case kFindName: found_ = copy(x_.FindInfoByCustomerName(f.customerName.c_str())); return found_;
      case kFindNames: found_ = x_.FindInfoByCustomerName_s(f.customerName.c_str(), &info); return found_;
      case kFindIC: found_ = copy(x_.FindInfoByICNo(f.icNo.c_str())); return found_;
      case kFindICs: found_ = x_.FindInfoByICNo_s(f.icNo.c_str(), &info); return found_;
      case kWalk:
      case kWalks: {
        int32_t pos = x_.GetFirstOnlineInfoPos();
        int records = 0;
        // At most 3000 records per walk; the walk ends when pos reaches 0 or a call returns
        // nothing.
        for (int step = 0; pos != 0 && step < 3000; ++step) {
          bool got = op == kWalk ? copy(x_.GetNextOnlineInfo(&pos)) : x_.GetNextOnlineInfo_s(&pos, &info);
          if (!got) break;
          CheckUser(info, -1);
          ++records;
        }
        return records;
      }
      case kCountOnline: return x_.GetOnlineCount();
      case kCountRegist: return x_.GetRegistCount();
      case kIsUsed: return x_.IsUsed(ip, "");
      case kIsUsedEx: {
        int32_t cardType = -1;
        char cardNoHead[64] = {};
        OnlineRegSystemTime when;
        memset(&when, 0, sizeof when);
        int32_t used = x_.IsUsedEx(ip, "", &cardType, cardNoHead, &when);
        // A used address must report the card type its fields give.
        if (used == 1 && cardType != f.cardType)
          Violation(std::string(ip) + " card type " + std::to_string(cardType));
        return used;
      }
      case kIsOnline: {
        // The first address is a random one of the pool; Check only holds this result to its range
        // and to this worker's own registered address.
        std::string other = IpOf(static_cast<int>(random_() % config_.pool));
        return x_.IsOnline(other.c_str(), ip);
      }
      case kIsLimit: return x_.IsLimitUseByIP(ip);
      case kGetLimit: return x_.getLimitIPInfoByIP(ip);
      case kShown: return x_.FindIPIsShowedCallbroad(PackedIpOf(index));
      case kTakeEvent: {
        HostMachInfo* event = x_.GetNewHostMachInfo();
        if (event == nullptr) return 0;
        HostMachInfo copyOf;
        // The event is copied before it is checked.
        memcpy(&copyOf, event, sizeof copyOf);
        CheckEvent(copyOf);
        return 1;
      }
      case kHostSet:
        // Remembered so that Check can take the name as acknowledged when the set answers 0.
        hostName_ = HostMapNameOf(index, seq);
        return x_.InsertHostNameWithIP(ip, hostName_.c_str());
      case kHostGet: {
        char buffer[17];
        // Every byte is filled with 0x7f first; the name is read up to 16 bytes and byte 16 must
        // keep its fill.
        memset(buffer, 0x7f, sizeof buffer);
        int32_t result = x_.GetHostNameByIP(ip, buffer, sizeof buffer);
        if (buffer[16] != 0x7f) Violation("the last byte of the buffer was written");
        hostName_ = result == 0 ? std::string(buffer, strnlen(buffer, 16)) : "";
        return result;
      }
      case kLogWalk:
      case kLogWalkShort:
      case kLogOpenPath: {
        bool opened = op == kLogOpenPath ? x_.OpenClientRegLogFile(TodaysLogWindowsPath().c_str())
                                         : x_.OpenClientRegFile(0, 0);
        // -1 marks a log that could not be opened.
        if (!opened) return -1;
        int32_t pos = x_.GetFirstClientRegPos();
        // Half the walks start at a random record of today's file, so that
        // a long run's walks reach all of it.
        int64_t inFile = (FileSizeOf(TodaysLogWindowsPath()) - clientreglog::kHeadSize) / clientreglog::kItemSize;
        if (pos > 0 && inFile > 1 && random_() % 2 == 0)
          pos = 1 + static_cast<int32_t>(random_() % static_cast<uint64_t>(inFile));
        int records = 0;
        // At most 100 records per walk, ending when pos is no longer positive or a call returns
        // nothing.
        for (int step = 0; pos > 0 && step < 100; ++step) {
          ClientRegItem item;
          memset(&item, 0, sizeof item);
          if (op == kLogWalkShort) {
            void* shortForm = x_.GetNextClientReg(&pos);
            if (shortForm == nullptr) break;
            // Only the short form's bytes are copied into the zeroed item, so the rest stays zero
            // and the record is checked as not whole.
            memcpy(&item, shortForm, clientreglog::kShortItemSize);
          } else if (!x_.GetNextClientRegEx(&pos, &item)) {
            break;
          }
          CheckLogItem(item, op != kLogWalkShort);
          ++records;
        }
        // The log is closed after every walk, whether it ended early or not.
        x_.CloseClientRegFile();
        return records;
      }
      case kLogOffsetRead: {
        void* shortForm = x_.GetClientRegByOffset();
        if (shortForm == nullptr) return 0;
        ClientRegItem item;
        memset(&item, 0, sizeof item);
        memcpy(&item, shortForm, clientreglog::kShortItemSize);
        CheckLogItem(item, false);
        return 1;
      }
      case kLogOffsetRefresh: return x_.RefreshClientRegOffset();
      case kLogOffsetReset: return x_.ResetClientRegOffset();
      case kStubs:
        // Called with fixed arguments; their summed results only go into the journal.
        return static_cast<int64_t>(x_.AddUser(1, 2, 3, 4, 5, 6, 7, 8)) + x_.DeleteUser(1, 2) +
               x_.CheckUserID(1, 2) + x_.ClearRegistCount() + x_.AddUserEx(1, 2, 3, 4, 5, 6, 7, 8, 9);
    }
    return 0;
  }

  void CheckEvent(const HostMachInfo& event) {
    int index = -1;
    std::string wrong = CheckOnlineInfo(event.user, config_.pool, config_.workers, &index);
    if (!wrong.empty()) {
      Violation("torn or foreign event: " + wrong);
      return;
    }
    int worker;
    uint32_t seq;
    if (event.online == 1) {
      // A registration event carries the user's login time as its online time and no offline time.
      if (event.onlineTime != event.user.loginTime || event.offlineTime != 0) Violation("registration event times");
    } else if (event.online == 0) {
      // A removal event's offline time must decode to the worker that owns the address.
      if (event.onlineTime != event.user.loginTime || !DecodeTime(event.offlineTime, &worker, &seq) ||
          worker != OwnerOf(index, config_.workers))
        Violation("removal event times");
    } else {
      Violation("event kind " + std::to_string(event.online));
    }
    // Appended to the journal line as "E online onlineTime offlineTime index".
    detail_ = "E " + std::to_string(event.online) + " " + std::to_string(event.onlineTime) + " " +
              std::to_string(event.offlineTime) + " " + std::to_string(index);
  }

  // What each result must be, and what this worker now knows.
  void Check(int op, int index, int64_t result) {
    Expect& want = expect_[index];
    bool mine = Mine(index);
    // present and absent are the answers for a registered and an unregistered address; an absent
    // answer from a busy call is accepted, e.g. an IsUsed that gives 0 after 0.5 s on a registered
    // address.
    auto expectFlag = [&](int64_t present, int64_t absent) {
      if (!mine || !want.known || (Busy() && result == absent)) return;
      int64_t wanted = want.present ? present : absent;
      if (result != wanted)
        Violation(IpOf(index) + " answered " + std::to_string(result) + ", want " + std::to_string(wanted));
    };
    UserFields f = FieldsOf(index);
    switch (op) {
      case kRegister:
        // 0 and kLogFailed are both taken as a registration that happened; kNoSlot is accepted
        // only from a busy call and leaves the expectation as it was.
        if (result == 0 || result == OnlineInfoTable_kLogFailed) {
          want.known = true;
          want.present = true;
          want.loginTime = TimeOf(options_.index, seq_);
          want.shown = false;
        } else if (result != OnlineInfoTable_kNoSlot || !Busy()) {
          Violation("registration of " + IpOf(index) + " answered " + std::to_string(result));
        }
        break;
      case kRemove:
        if (result == 0) {
          want.known = true;
          // A removal that failed while busy leaves the expectation unchanged.
          want.present = false;
        } else if (!Busy()) {
          Violation("removal of " + IpOf(index) + " answered " + std::to_string(result));
        }
        break;
      case kFindIP: case kFindIPs: case kFindHost: case kFindHosts: case kFindCustomer: case kFindCustomers:
      case kFindName: case kFindNames: case kFindIC: case kFindICs:
        CheckLookup(found_, lastInfo_, index);
        break;
      case kCountOnline:
        // Two entries per pool address is the top accepted, e.g. a pool of 100 allows 0 to 200.
        if (result < 0 || result > 2 * config_.pool) Violation("online count " + std::to_string(result));
        break;
      case kIsUsed: case kIsUsedEx:
        expectFlag(1, 0);
        break;
      case kIsOnline:
        if (result < 0 || result > 2) Violation("IsOnline answered " + std::to_string(result));
        if (mine && want.known && want.present && result != 1 && !Busy()) Violation(IpOf(index) + " not online");
        break;
      case kIsLimit: case kGetLimit:
        expectFlag(f.limitUse, 0);
        break;
      case kShown:
        if (mine && want.known && !(Busy() && result == -1)) {
          // The wanted answer is -1 for a removed address, 0 for the first query after
          // registration and 1 afterwards.
          int64_t wanted = want.present ? (want.shown ? 1 : 0) : -1;
          if (result != wanted)
            Violation("shown mark of " + IpOf(index) + " " + std::to_string(result) + ", want " +
                      std::to_string(wanted));
        }
        // A query that answered on a present own address counts as having marked it shown,
        // whatever it answered.
        if (mine && want.present && result >= 0) want.shown = true;
        break;
      case kHostSet:
        if (result == 0) {
          want.hostMapName = hostName_;
        } else if (result != 3 || !Busy()) {
          Violation("host name of " + IpOf(index) + " answered " + std::to_string(result));
        }
        break;
      case kHostGet:
        if (result == 0) {
          // Every name set for an address starts "H", its index and a dot, e.g. "H5." for index 5.
          std::string prefix = "H" + std::to_string(index) + ".";
          if (hostName_.compare(0, prefix.size(), prefix) != 0)
            Violation("host name of " + IpOf(index) + " is '" + hostName_ + "'");
          else if (mine && !want.hostMapName.empty() && hostName_ != want.hostMapName)
            Violation("host name of " + IpOf(index) + " is '" + hostName_ + "', acknowledged '" +
                      want.hostMapName + "'");
        } else if (result == 1) {
          // Not found is a violation only for this worker's own address with an acknowledged name,
          // and only when the call was not busy.
          if (mine && !want.hostMapName.empty() && !Busy())
            Violation("host name of " + IpOf(index) + " lost");
        } else {
          Violation("GetHostNameByIP answered " + std::to_string(result));
        }
        break;
      default:
        break;
    }
  }

  // Library result codes that Check treats specially.
  static constexpr int64_t OnlineInfoTable_kLogFailed = 8;
  static constexpr int64_t OnlineInfoTable_kNoSlot = 9;

  // All owned by RunWorker, which keeps them alive for the whole of Run.
  const WorkerOptions& options_;
  const RunConfig& config_;
  const Exports& x_;
  StatusPage* page_;
  Journal& journal_;
  // This worker's slot on the shared status page, the one the supervisor reads for cut calls.
  WorkerStatus& status_;
  std::mt19937 random_;
  std::vector<Expect> expect_;
  std::vector<int> own_;
  int totalWeight_ = 1;
  // The call under way.
  int op_ = 0;
  uint32_t seq_ = 0;
  uint64_t elapsed_ = 0;
  bool found_ = false;
  OnlineInfo lastInfo_{};
  std::string hostName_;
  std::string detail_;
  std::vector<std::string> violations_;
};

}  // namespace

// Returns 2 for a config or index that cannot be used, 3 when the page, journal or library cannot
// be had, and 0 once the stop flag ends the run.
int RunWorker(const WorkerOptions& options) {
  RunConfig config;
  if (!ReadConfig(options.runDir, &config) || options.index < 0 || options.index >= config.workers) {
    fprintf(stderr, "worker: no usable run.txt in %s\n", options.runDir.c_str());
    return 2;
  }
  // The page is mapped without creating it: the supervisor made it before starting any worker.
  StatusPage* page = MapStatusPage(StatusPath(options.runDir), false);
  // The journal's path depends on the index alone, so each new incarnation appends to the one its
  // predecessors wrote.
  Journal journal(JournalPath(options.runDir, options.index));
  if (page == nullptr || !journal.IsOpen()) {
    fprintf(stderr, "worker: cannot open the run folder's status page or journal\n");
    return 3;
  }
  void* library = LoadLibraryAt(options.library);
  Exports exports;
  std::string missing;
  if (library == nullptr || !Resolve(library, &exports, &missing)) {
    fprintf(stderr, "worker: cannot load %s:%s\n", options.library.c_str(), missing.c_str());
    return 3;
  }
  Worker worker(options, config, exports, page, journal);
  worker.Run();
  return 0;
}

}  // namespace stress
