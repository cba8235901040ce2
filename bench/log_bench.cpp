// Baselines for the registration log: an append (open, check, write,
// close under the log's mutex), a walk step, and the record cipher.
//
// Logs live in throw-away prefixes under BENCH_DIR (default /var/tmp), so
// that the writes reach a real file system rather than memory.

#include <stdlib.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "clientregfile.h"

namespace {

class BenchLog {
 public:
  BenchLog() {
    const char* base = getenv("BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/onlinereg-bench-XXXXXX";
    prefix_ = mkdtemp(pattern.data());
    setenv("ONLINEREG_PREFIX", prefix_.c_str(), 1);
    if (!log_.Init()) abort();
  }
  ~BenchLog() {
    std::string command = "rm -rf '" + prefix_ + "'";
    if (system(command.c_str()) != 0) perror("rm");
  }
  bool Write() { return log_.WriteRecord("Ann Lee", 3, "CARD-A", 0x0100000A, "pc-01", 1, "IC-A", 0); }
  ClientRegLog& log() { return log_; }

 private:
  std::string prefix_;
  ClientRegLog log_;
};

void BM_WriteRecord(benchmark::State& state) {
  BenchLog bench;
  for (auto _ : state) {
    if (!bench.Write()) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteRecord);

void BM_WalkStep(benchmark::State& state) {
  BenchLog bench;
  for (int i = 0; i < 1000; ++i) bench.Write();
  if (!bench.log().OpenDay(false, 0)) state.SkipWithError("no file");
  int32_t pos = 1;
  for (auto _ : state) {
    if (pos == 0) pos = 1;
    benchmark::DoNotOptimize(bench.log().NextRecord(&pos));
  }
  bench.log().Close();
}
BENCHMARK(BM_WalkStep);

void BM_Crypt150(benchmark::State& state) {
  Rc4Cipher cipher;
  uint8_t in[150] = {1, 2, 3};
  uint8_t out[300] = {};
  for (auto _ : state) {
    cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, in, 150, out, 150);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Crypt150);

// What the log's writer and readers use: the record keystream, derived once.
void BM_CryptRecord(benchmark::State& state) {
  uint8_t in[logcipher::kRecordLength] = {1, 2, 3};
  uint8_t out[logcipher::kRecordLength] = {};
  for (auto _ : state) {
    logcipher::CryptRecord(in, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CryptRecord);

}  // namespace

