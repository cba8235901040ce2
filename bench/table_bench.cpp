// Baselines for the table: lookups over the mapped view, the mutex, and the
// I/O that every change of the table pays for (flush and change signal).
//
// Tables live in throw-away prefixes under BENCH_DIR (default /var/tmp), so
// that the flushes reach a real device rather than memory.

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "clientregfile.h"
#include "paramset.h"
#include "slotscan.h"

namespace {

// A table of its own prefix, filled by `fill` before it is opened.
class BenchTable {
 public:
  explicit BenchTable(void (*fill)(uint8_t* image)) {
    const char* base = getenv("BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/onlinereg-bench-XXXXXX";
    prefix_ = mkdtemp(pattern.data());
    setenv("ONLINEREG_PREFIX", prefix_.c_str(), 1);
    std::string system = prefix_ + "/system32";
    mkdir(system.c_str(), 0777);
    std::unique_ptr<uint8_t[]> image(new uint8_t[onlinetable::kFileSize]);
    memset(image.get(), 0, 400);
    memset(image.get() + 400, '#', onlinetable::kFileSize - 400);
    fill(image.get());
    FILE* file = fopen((system + "/paramset_service.sys").c_str(), "wb");
    fwrite(image.get(), 1, onlinetable::kFileSize, file);
    fclose(file);
    if (!table_.Init()) abort();
  }
  ~BenchTable() {
    table_.Unmap();
    std::string command = "rm -rf '" + prefix_ + "'";
    if (system(command.c_str()) != 0) perror("rm");
  }
  OnlineInfoTable& table() { return table_; }

 private:
  std::string prefix_;
  OnlineInfoTable table_;
};

void NoUsers(uint8_t*) {}

// Every position registration may use holds a user; the key is in the last.
void FullTable(uint8_t* image) {
  for (int position = 0; position < onlinetable::kFullCapacity; ++position) {
    OnlineSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.status = '$';
    snprintf(slot.ip, sizeof slot.ip, "10.0.%d.%d", position / 250, position % 250);
    snprintf(slot.hostName, sizeof slot.hostName, "pc-%d-%d", position / 250 % 10, position % 250);
    memcpy(image + 200 + 200 * position, &slot, sizeof slot);
  }
}

void BM_FindByIP_EmptyTable(benchmark::State& state) {
  BenchTable bench(NoUsers);
  OnlineSlot slot;
  for (auto _ : state) benchmark::DoNotOptimize(bench.table().FindByIP("10.0.9.147", &slot, 0));
}
BENCHMARK(BM_FindByIP_EmptyTable);

void BM_FindByIP_FullTableKeyInLastSlot(benchmark::State& state) {
  BenchTable bench(FullTable);
  OnlineSlot slot;
  if (bench.table().FindByIP("10.0.9.147", &slot, 0) != 1) state.SkipWithError("key not found");
  for (auto _ : state) benchmark::DoNotOptimize(bench.table().FindByIP("10.0.9.147", &slot, 0));
}
BENCHMARK(BM_FindByIP_FullTableKeyInLastSlot);

// The walk alone over a full table in memory, each way it can go.
void ScanFullTable(benchmark::State& state, bool vector, slotscan::FieldKey key) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[onlinetable::kFileSize]);
  memset(image.get(), '#', onlinetable::kFileSize);
  FullTable(image.get());
  const OnlineSlot* slots = reinterpret_cast<const OnlineSlot*>(image.get() + 200);
  if (slotscan::UseVectorScan(vector) != vector) state.SkipWithError("no SSE2");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        slotscan::FindFirst(slots, 0, onlinetable::kSlotPositions, &key, slotscan::kAtUsedMatching));
  }
  slotscan::UseVectorScan(true);
}
BENCHMARK_CAPTURE(ScanFullTable, ip_sse2, true, slotscan::FieldKey::Ip("10.0.9.147"));
BENCHMARK_CAPTURE(ScanFullTable, ip_words, false, slotscan::FieldKey::Ip("10.0.9.147"));
BENCHMARK_CAPTURE(ScanFullTable, host_sse2, true, slotscan::FieldKey::HostName("PC-9-147"));
BENCHMARK_CAPTURE(ScanFullTable, host_words, false, slotscan::FieldKey::HostName("PC-9-147"));

void BM_CountFullTable(benchmark::State& state) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[onlinetable::kFileSize]);
  memset(image.get(), '#', onlinetable::kFileSize);
  FullTable(image.get());
  const OnlineSlot* slots = reinterpret_cast<const OnlineSlot*>(image.get() + 200);
  int stop = 0;
  for (auto _ : state) benchmark::DoNotOptimize(slotscan::CountUsed(slots, 0, onlinetable::kSlotPositions, &stop));
}
BENCHMARK(BM_CountFullTable);

void BM_LockUnlock(benchmark::State& state) {
  BenchTable bench(NoUsers);
  for (auto _ : state) {
    bench.table().Lock();
    bench.table().Unlock();
  }
}
BENCHMARK(BM_LockUnlock);

// The floor under the pair above: the same kind of pthread mutex (robust,
// recursive, process-shared) with no handle in front of it.
void BM_BareRobustMutex(benchmark::State& state) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attributes);
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_destroy(&attributes);
}
BENCHMARK(BM_BareRobustMutex);

void BM_FlushViewOfFile_OneDirtyPage(benchmark::State& state) {
  BenchTable bench(NoUsers);
  uint8_t* view = bench.table().View();
  for (auto _ : state) {
    ++view[1000];
    FlushViewOfFile(view, 0);
  }
}
BENCHMARK(BM_FlushViewOfFile_OneDirtyPage)->UseRealTime();

// For comparison: the stronger flush that also waits for the device's cache.
void BM_MsyncSync_OneDirtyPage(benchmark::State& state) {
  BenchTable bench(NoUsers);
  uint8_t* view = bench.table().View();
  for (auto _ : state) {
    ++view[1000];
    msync(view, onlinetable::kFileSize, MS_SYNC);
  }
}
BENCHMARK(BM_MsyncSync_OneDirtyPage)->UseRealTime();

void BM_TouchFile(benchmark::State& state) {
  BenchTable bench(NoUsers);
  int32_t t = 1000000000;
  for (auto _ : state) bench.table().TouchFile(++t);
}
BENCHMARK(BM_TouchFile)->UseRealTime();

// A whole registration and removal as the library does them: the table's
// flush and change signal, the event, the log record, each way.
void BM_RegisterAndRemove(benchmark::State& state) {
  BenchTable bench(NoUsers);
  ClientRegLog log;
  if (!bench.table().Service().Init() || !log.Init()) state.SkipWithError("side files");
  bench.table().UseLog(&log);
  HostMachInfo event;
  for (auto _ : state) {
    bench.table().RegisterUser("10.0.0.1", "pc-01", "Ann Lee", 7, "CARD-1", 0, "IC-1", 0, nullptr, nullptr, 0);
    bench.table().RemoveUser("10.0.0.1", 0);
    state.PauseTiming();
    while (bench.table().Service().TakeNext(&event)) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterAndRemove)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
