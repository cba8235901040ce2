// The library beside two embedded stores doing the same jobs in the same
// process and run: SQLite (WAL; synchronous FULL and NORMAL; a table keyed
// by IP with the table's columns) and LMDB (default, and MDB_NOMETASYNC).
// The library is loaded as a client loads it and called through its exports.
//
// Jobs: a lookup by IP over occupancies 0..2397 with the key in the last
// used position, a registration (an upsert of one of 200 users), a removal,
// and a walk over 2397 users. Registrations and removals report their own
// p50 and p99 as counters.
//
// Everything lives in a throw-away folder under BENCH_DIR (default
// /var/tmp, a real disk: the registrations' flushes must reach a device).
// Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving=true so that the stores' rounds
// interleave (scripts/bench.sh does).

#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exports.h"
#include "paramset.h"

namespace {

// Occupancy for the walk and the top of the lookup sweep; Walk fills this many users and skips the
// run unless every store's walk counts exactly this many.
constexpr int kFullTable = 2397;
constexpr int kRegisteredUsers = 200;
// Each value becomes one lookup run through Arg in RegisterStore, read back there as
// state.range(0).
const int kOccupancies[] = {0, 1, 10, 50, 100, 200, 500, 1000, 1500, 2000, kFullTable};

std::string UserIp(int n) { return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250); }

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  size_t length = std::min(text.size(), N - 1);
  memcpy(field, text.data(), length);
  memset(field + length, 0, N - length);
}

// User n as the table holds it.
OnlineSlot UserSlot(int n) {
  // Zeroing the whole struct first leaves every field not set below, and any padding, at zero;
  // LMDB stores these bytes as its value and Library::Fill writes them into the table.
  OnlineSlot slot;
  memset(&slot, 0, sizeof slot);
  Put(slot.ip, UserIp(n));
  Put(slot.hostName, "pc-" + std::to_string(n));
  Put(slot.customerName, "User " + std::to_string(n));
  slot.cardType = 3;
  Put(slot.cardNo, "C-" + std::to_string(n));
  slot.statusCopy = onlinetable::kUsed;
  slot.loginTime = 1700000000;
  slot.status = onlinetable::kUsed;
  return slot;
}

// Ends the process with status 2 from any setup or store failure, leaving the bench folder in
// place.
[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "peers_bench: %s\n", what.c_str());
  exit(2);
}

// The folder is made once, on the first call, and every store, the library's prefix and main's
// final rm -rf all use it; mkdtemp rewrites the XXXXXX in place, so the returned pattern is the
// created path.
std::string& BenchFolder() {
  static std::string folder = [] {
    const char* base = getenv("BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/onlinereg-peers-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Die("no folder under BENCH_DIR");
    return pattern;
  }();
  return folder;
}

// Per-operation times of a job whose operations are long enough to time
// one by one (registrations, removals): p50 and p99 as counters.
class Latencies {
 public:
  // Start and Stop bracket exactly one operation; each Stop appends that interval in microseconds.
  void Start() { m_start = std::chrono::steady_clock::now(); }
  void Stop() {
    m_samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_start).count());
  }
  void Report(benchmark::State& state) {
    if (m_samples.empty()) return;
    std::sort(m_samples.begin(), m_samples.end());
    // Picks the sample at index floor(q * (size - 1)) of the sorted times: with 300 samples p50 is
    // index 149 and p99 is index 296.
    auto at = [&](double q) { return m_samples[static_cast<size_t>(q * (m_samples.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }

 private:
  std::chrono::steady_clock::time_point m_start;
  std::vector<double> m_samples;
};

// ---- The library, through its exports ------------------------------------------------

class Library {
 public:
  // Built on first use, so the library is loaded, and the bench folder made, only when an
  // onlinereg benchmark first runs.
  static Library& Get() {
    static Library library;
    return library;
  }

  // Writes the table the way another process would: `users` used slots
  // from the first position on, every other position free.
  void Fill(int users) {
    // Writes through the shared mapping straight past the header, so the library sees the new
    // contents through its own view of the same file.
    OnlineSlot* slots = reinterpret_cast<OnlineSlot*>(m_table + onlinetable::kHeaderSize);
    for (int position = 0; position < onlinetable::kSlotPositions; ++position) {
      if (position < users) {
        slots[position] = UserSlot(position);
      } else {
        memset(&slots[position], onlinetable::kFree, sizeof slots[position]);
      }
    }
  }

  // Each pointer has the exact type of the export it is resolved from, so calls through it keep
  // the declared signatures.
  decltype(&FindInfoByIP_s) findByIp;
  decltype(&AddUserByQelOnly) addUser;
  decltype(&DeleteUserQelOnly) deleteUser;
  decltype(&GetFirstOnlineInfoPos) firstPos;
  decltype(&GetNextOnlineInfo_s) nextInfo;
  decltype(&GetNewHostMachInfo) takeEvent;

 private:
  Library() {
    // ONLINEREG_PREFIX must be set before LoadLibraryA, which is what points the library at the
    // bench folder.
    std::string prefix = BenchFolder() + "/onlinereg";
    setenv("ONLINEREG_PREFIX", prefix.c_str(), 1);
    HMODULE module = LoadLibraryA("onlinereg.dll");
    if (module == nullptr) Die("the library did not load");
    // Resolves one export or dies; the result goes out as a generic function pointer and is cast
    // to the typed pointer by each caller.
    auto resolve = [module](const char* name) {
      FARPROC proc = GetProcAddress(module, name);
      if (proc == nullptr) Die(std::string("no export ") + name);
      return reinterpret_cast<void (*)()>(proc);
    };
    findByIp = reinterpret_cast<decltype(findByIp)>(resolve("FindInfoByIP_s"));
    addUser = reinterpret_cast<decltype(addUser)>(resolve("AddUserByQelOnly"));
    deleteUser = reinterpret_cast<decltype(deleteUser)>(resolve("DeleteUserQelOnly"));
    firstPos = reinterpret_cast<decltype(firstPos)>(resolve("GetFirstOnlineInfoPos"));
    nextInfo = reinterpret_cast<decltype(nextInfo)>(resolve("GetNextOnlineInfo_s"));
    takeEvent = reinterpret_cast<decltype(takeEvent)>(resolve("GetNewHostMachInfo"));
    // The table file is opened only after the library has loaded, and setup dies if it does not
    // exist by then.
    std::string path = prefix + "/system32/paramset_service.sys";
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) Die("no table file");
    // MAP_SHARED makes Fill's writes reach the file the library maps; closing fd right after does
    // not end the mapping.
    void* view = mmap(nullptr, onlinetable::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) Die("the table file did not map");
    m_table = static_cast<uint8_t*>(view);
  }
  uint8_t* m_table = nullptr;
};

// ---- SQLite -----------------------------------------------------------------------------

class Sqlite {
 public:
  explicit Sqlite(const char* synchronous) {
    // One database file per synchronous mode, so the FULL and NORMAL stores never share a file.
    std::string path = BenchFolder() + "/sqlite-" + synchronous + ".db";
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) Die("sqlite open");
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    Exec("CREATE TABLE IF NOT EXISTS online (ip TEXT PRIMARY KEY, hostName TEXT, customerName TEXT, "
         "cardType INTEGER, cardNo TEXT, loginTime INTEGER, icNo TEXT, extFlag INTEGER, extCode TEXT, "
         "extText TEXT, limitUse INTEGER, callbroadShown INTEGER)");
    // All four statements are prepared once here and reused; every method resets its statement
    // before binding again.
    m_find = Prepare("SELECT ip, hostName, customerName, cardType, cardNo, loginTime, icNo, extFlag, extCode, "
                     "extText FROM online WHERE ip = ?1");
    m_upsert = Prepare("INSERT OR REPLACE INTO online VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, '', '', 0, 0)");
    m_delete = Prepare("DELETE FROM online WHERE ip = ?1");
    m_walk = Prepare("SELECT ip, hostName, customerName, cardType, cardNo, loginTime, icNo, extFlag, extCode, "
                     "extText FROM online");
  }
  ~Sqlite() {
    // The statements are finalized before the connection is closed.
    for (sqlite3_stmt* statement : {m_find, m_upsert, m_delete, m_walk}) sqlite3_finalize(statement);
    sqlite3_close(m_db);
  }

  // One transaction around the clearing delete and every upsert, so Fill replaces all earlier rows
  // and pays one commit, not one per row.
  void Fill(int users) {
    Exec("BEGIN");
    Exec("DELETE FROM online");
    for (int n = 0; n < users; ++n) Upsert(n);
    Exec("COMMIT");
  }
  bool Find(const std::string& ip, OnlineInfo* info) {
    sqlite3_reset(m_find);
    // SQLITE_STATIC makes the binding point at ip's buffer without a copy; the next call's reset
    // rewinds the statement before it binds again.
    sqlite3_bind_text(m_find, 1, ip.data(), static_cast<int>(ip.size()), SQLITE_STATIC);
    if (sqlite3_step(m_find) != SQLITE_ROW) return false;
    Row(m_find, info);
    return true;
  }
  void Upsert(int n) {
    std::string ip = UserIp(n), host = "pc-" + std::to_string(n), name = "User " + std::to_string(n);
    std::string card = "C-" + std::to_string(n);
    sqlite3_reset(m_upsert);
    // SQLITE_TRANSIENT makes SQLite copy each local string before the function returns.
    sqlite3_bind_text(m_upsert, 1, ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m_upsert, 2, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m_upsert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(m_upsert, 4, 3);
    sqlite3_bind_text(m_upsert, 5, card.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(m_upsert, 6, 1700000000);
    // Binds the seventh column, icNo, as an empty string; columns eight to twelve are literals in
    // the statement.
    sqlite3_bind_text(m_upsert, 7, "", -1, SQLITE_STATIC);
    if (sqlite3_step(m_upsert) != SQLITE_DONE) Die("sqlite upsert");
  }
  // Deleting an address that has no row still ends in SQLITE_DONE, so a missing user is not an
  // error here.
  void Remove(int n) {
    std::string ip = UserIp(n);
    sqlite3_reset(m_delete);
    sqlite3_bind_text(m_delete, 1, ip.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(m_delete) != SQLITE_DONE) Die("sqlite delete");
  }
  // Every row overwrites the same info; only the count is returned.
  int Walk(OnlineInfo* info) {
    int count = 0;
    sqlite3_reset(m_walk);
    while (sqlite3_step(m_walk) == SQLITE_ROW) {
      Row(m_walk, info);
      ++count;
    }
    return count;
  }

 private:
  // snprintf cuts the text to the field's size and always ends it with a NUL; a NULL column
  // becomes an empty string.
  static void Text(sqlite3_stmt* statement, int column, char* to, size_t size) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    snprintf(to, size, "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  // Column numbers follow the order of the SELECT lists in m_find and m_walk.
  static void Row(sqlite3_stmt* s, OnlineInfo* info) {
    Text(s, 0, info->ip, sizeof info->ip);
    Text(s, 1, info->hostName, sizeof info->hostName);
    Text(s, 2, info->customerName, sizeof info->customerName);
    info->cardType = sqlite3_column_int(s, 3);
    Text(s, 4, info->cardNo, sizeof info->cardNo);
    info->loginTime = sqlite3_column_int(s, 5);
    Text(s, 6, info->icNo, sizeof info->icNo);
    info->extFlag = static_cast<uint8_t>(sqlite3_column_int(s, 7));
    Text(s, 8, info->extCode, sizeof info->extCode);
    Text(s, 9, info->extText, sizeof info->extText);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die("sqlite: " + sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) Die(std::string("sqlite: ") + sql);
    return statement;
  }
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_find = nullptr;
  sqlite3_stmt* m_upsert = nullptr;
  sqlite3_stmt* m_delete = nullptr;
  sqlite3_stmt* m_walk = nullptr;
};

// ---- LMDB --------------------------------------------------------------------------------

// Keyed by the IP text; the value is the table's own 200-byte slot.
class Lmdb {
 public:
  explicit Lmdb(unsigned flags, const char* name) {
    std::string path = BenchFolder() + "/lmdb-" + name;
    // mdb_env_open takes a directory here; mkdir's result is not checked, so a directory left from
    // an earlier run is reused.
    mkdir(path.c_str(), 0777);
    Check(mdb_env_create(&m_env), "env");
    // The map is sized at 64 MiB (64 << 20 bytes).
    Check(mdb_env_set_mapsize(m_env, 64u << 20), "mapsize");
    Check(mdb_env_open(m_env, path.c_str(), flags, 0664), "open");
    MDB_txn* txn;
    Check(mdb_txn_begin(m_env, nullptr, 0, &txn), "begin");
    Check(mdb_dbi_open(txn, nullptr, 0, &m_dbi), "dbi");
    Check(mdb_txn_commit(txn), "commit");
    // One read-only transaction is made here and reset; Find and Walk renew it for each read and
    // reset it afterwards instead of beginning a new one.
    Check(mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_reader), "reader");
    mdb_txn_reset(m_reader);
  }
  ~Lmdb() {
    mdb_txn_abort(m_reader);
    mdb_env_close(m_env);
  }

  void Fill(int users) {
    MDB_txn* txn;
    Check(mdb_txn_begin(m_env, nullptr, 0, &txn), "begin");
    Check(mdb_drop(txn, m_dbi, 0), "drop");
    for (int n = 0; n < users; ++n) Store(txn, n);
    Check(mdb_txn_commit(txn), "commit");
  }
  bool Find(const std::string& ip, OnlineInfo* info) {
    Check(mdb_txn_renew(m_reader), "renew");
    // The key points into ip without a copy; value will point into LMDB's map and is valid only
    // until the reset below, which is why Copy runs first.
    MDB_val key{ip.size(), const_cast<char*>(ip.data())}, value;
    bool found = mdb_get(m_reader, m_dbi, &key, &value) == 0;
    if (found) Copy(value, info);
    mdb_txn_reset(m_reader);
    return found;
  }
  // One write transaction and commit per registration; the MDB_NOMETASYNC store is opened with
  // that flag, which leaves the meta page unflushed at commit.
  void Upsert(int n) {
    MDB_txn* txn;
    Check(mdb_txn_begin(m_env, nullptr, 0, &txn), "begin");
    Store(txn, n);
    Check(mdb_txn_commit(txn), "commit");
  }
  void Remove(int n) {
    MDB_txn* txn;
    std::string ip = UserIp(n);
    MDB_val key{ip.size(), ip.data()};
    Check(mdb_txn_begin(m_env, nullptr, 0, &txn), "begin");
    // The result is not checked, so removing an absent key still commits.
    mdb_del(txn, m_dbi, &key, nullptr);
    Check(mdb_txn_commit(txn), "commit");
  }
  int Walk(OnlineInfo* info) {
    Check(mdb_txn_renew(m_reader), "renew");
    MDB_cursor* cursor;
    Check(mdb_cursor_open(m_reader, m_dbi, &cursor), "cursor");
    MDB_val key, value;
    int count = 0;
    // MDB_FIRST then MDB_NEXT until a nonzero code, visiting keys in byte order of the address
    // text.
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
      Copy(value, info);
      ++count;
    }
    mdb_cursor_close(cursor);
    mdb_txn_reset(m_reader);
    return count;
  }

 private:
  static void Check(int rc, const char* what) {
    if (rc != 0) Die(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
  }
  // Copies field by field from the stored slot layout into the OnlineInfo layout that the other
  // stores fill.
  static void Copy(const MDB_val& value, OnlineInfo* info) {
    OnlineSlot slot;
    memcpy(&slot, value.mv_data, std::min(value.mv_size, sizeof slot));
    memcpy(info->ip, slot.ip, sizeof info->ip);
    memcpy(info->hostName, slot.hostName, sizeof info->hostName);
    memcpy(info->customerName, slot.customerName, sizeof info->customerName);
    info->cardType = slot.cardType;
    memcpy(info->cardNo, slot.cardNo, sizeof info->cardNo);
    info->loginTime = slot.loginTime;
    memcpy(info->icNo, slot.icNo, sizeof info->icNo);
    info->extFlag = slot.extFlag;
    memcpy(info->extCode, slot.extCode, sizeof info->extCode);
    memcpy(info->extText, slot.extText, sizeof info->extText);
  }
  void Store(MDB_txn* txn, int n) {
    OnlineSlot slot = UserSlot(n);
    std::string ip = UserIp(n);
    // The value is the whole slot struct, bytes as UserSlot built them.
    MDB_val key{ip.size(), ip.data()}, value{sizeof slot, &slot};
    Check(mdb_put(txn, m_dbi, &key, &value, 0), "put");
  }
  MDB_env* m_env = nullptr;
  MDB_dbi m_dbi = 0;
  MDB_txn* m_reader = nullptr;
};

// ---- The stores behind one face ----------------------------------------------------------

struct Onlinereg {
  void Fill(int users) { Library::Get().Fill(users); }
  // The address goes to the export as a C string and its result is returned as is.
  bool Find(const std::string& ip, OnlineInfo* info) { return Library::Get().findByIp(ip.c_str(), info); }
  void Upsert(int n) {
    std::string ip = UserIp(n), host = "pc-" + std::to_string(n), name = "User " + std::to_string(n);
    std::string card = "C-" + std::to_string(n);
    // Passes the same values the other stores save, with empty texts and zeros for the rest; any
    // nonzero result ends the run.
    int32_t result = Library::Get().addUser(ip.c_str(), host.c_str(), name.c_str(), 3, card.c_str(), "", 0, "", "",
                                            0, 1700000000);
    if (result != 0) Die("registration failed: " + std::to_string(result));
    Drain();
  }
  void Remove(int n) {
    std::string ip = UserIp(n);
    // The result of the removal is not checked; only the drain follows.
    Library::Get().deleteUser(ip.c_str(), "", 1700000100);
    Drain();
  }
  int Walk(OnlineInfo* info) {
    int count = 0;
    // A first position of 0 means an empty walk; each nextInfo call fills info and moves pos on,
    // and the loop stops when pos reaches 0 or the call fails.
    int32_t pos = Library::Get().firstPos();
    while (pos != 0 && Library::Get().nextInfo(&pos, info)) ++count;
    return count;
  }
  // The event queue is a ring of its own size: a consumer takes what a
  // registration appends, as a site's service does.
  static void Drain() {
    // Takes events until the export returns NULL, so each registration or removal is timed with
    // its drain.
    while (Library::Get().takeEvent() != nullptr) {
    }
  }
};

// Each store is built on its first call, so its files are made only when one of its benchmarks
// first runs; benchmarks take these functions as store.
Onlinereg& OnlineregStore() {
  static Onlinereg store;
  return store;
}
Sqlite& SqliteFull() {
  static Sqlite store("FULL");
  return store;
}
Sqlite& SqliteNormal() {
  static Sqlite store("NORMAL");
  return store;
}
Lmdb& LmdbDefault() {
  static Lmdb store(0, "default");
  return store;
}
Lmdb& LmdbNoMetaSync() {
  static Lmdb store(MDB_NOMETASYNC, "nometasync");
  return store;
}

template <class Store>
void Lookup(benchmark::State& state, Store& (*store)()) {
  // The lookup key is the last filled user's address; with no users it is user 2396's address,
  // which no store holds, so that run times a miss.
  int users = static_cast<int>(state.range(0));
  store().Fill(users);
  std::string key = UserIp(users > 0 ? users - 1 : kFullTable - 1);
  OnlineInfo info;
  // Checked once before timing: a hit is required when users > 0 and a miss when users is 0.
  if (store().Find(key, &info) != (users > 0)) state.SkipWithError("the key is not where it should be");
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().Find(key, &info));
    benchmark::ClobberMemory();
  }
}

template <class Store>
void Register(benchmark::State& state, Store& (*store)()) {
  // Filling first makes every timed upsert, n = 0 to 199 over and over, meet a user already
  // present.
  store().Fill(kRegisteredUsers);
  Latencies latencies;
  int n = 0;
  for (auto _ : state) {
    latencies.Start();
    store().Upsert(n);
    latencies.Stop();
    n = (n + 1) % kRegisteredUsers;
  }
  latencies.Report(state);
}

template <class Store>
void Remove(benchmark::State& state, Store& (*store)()) {
  store().Fill(kRegisteredUsers);
  Latencies latencies;
  int n = 0;
  for (auto _ : state) {
    // Only the removal is sampled; the re-registration that puts the user back for the next pass
    // runs with the benchmark's timer paused and outside the samples.
    latencies.Start();
    store().Remove(n);
    latencies.Stop();
    state.PauseTiming();
    store().Upsert(n);
    state.ResumeTiming();
    n = (n + 1) % kRegisteredUsers;
  }
  latencies.Report(state);
}

template <class Store>
void Walk(benchmark::State& state, Store& (*store)()) {
  store().Fill(kFullTable);
  OnlineInfo info;
  if (store().Walk(&info) != kFullTable) state.SkipWithError("the walk did not see every user");
  for (auto _ : state) benchmark::DoNotOptimize(store().Walk(&info));
}

template <class Store>
void RegisterStore(const char* name, Store& (*store)()) {
  // One lookup run per occupancy, named e.g. "lookup/sqlite-wal-full/100" by the library's
  // argument naming.
  auto* lookup = benchmark::RegisterBenchmark((std::string("lookup/") + name).c_str(), Lookup<Store>, store);
  for (int users : kOccupancies) lookup->Arg(users);
  // A fixed count per round: every round's percentiles rest on as many samples.
  benchmark::RegisterBenchmark((std::string("register/") + name).c_str(), Register<Store>, store)
      ->Iterations(300)
      ->UseRealTime();
  benchmark::RegisterBenchmark((std::string("remove/") + name).c_str(), Remove<Store>, store)
      ->Iterations(200)
      ->UseRealTime();
  benchmark::RegisterBenchmark((std::string("walk/") + name).c_str(), Walk<Store>, store);
}

}  // namespace

// Benchmarks are registered before Initialize parses the flags; an unknown flag ends the run with
// status 1.
int main(int argc, char** argv) {
  RegisterStore("onlinereg", OnlineregStore);
  RegisterStore("sqlite-wal-full", SqliteFull);
  RegisterStore("sqlite-wal-normal", SqliteNormal);
  RegisterStore("lmdb", LmdbDefault);
  RegisterStore("lmdb-nometasync", LmdbNoMetaSync);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Calling BenchFolder here creates the folder even when the flags run none of the benchmarks,
  // and names it in the report's context.
  benchmark::AddCustomContext("bench_dir", BenchFolder());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removes the whole folder after the last run; a failure is only reported.
  std::string command = "rm -rf '" + BenchFolder() + "'";
  if (system(command.c_str()) != 0) perror("rm");
  return 0;
}
