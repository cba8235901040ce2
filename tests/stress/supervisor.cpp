// The supervisor: starts the workers, kills them (or parks them) at random
// moments, restarts them, and at the end has the checker read what they
// left. A worker is always stopped before it is killed, so that the locks it
// holds at that moment can be read where the platform tells them.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "stress_platform.h"
#include "supervisor.h"

namespace stress {

namespace {

class Supervisor {
 public:
  explicit Supervisor(const SuperviseOptions& options)
      : options_(options), random_(options.config.seed), incarnations_(options.config.workers, 0) {}
  // Nothing of the run folder stays open, so that it can be removed.
  ~Supervisor() {
    // Workers is released first because it was built around page_, then the journal, then the
    // page; page_ may still be null here when Run returned before mapping it.
    workers_.reset();
    cuts_.reset();
    UnmapStatusPage(page_);
  }

  // Returns 3 when the run folder, its config, the host, the status page or the cut journal cannot
  // be had, 1 when the check finds violations or too few kills or parks, and 0 on a pass.
  int Run() {
    const RunConfig& config = options_.config;
    std::string system;
    if (!MakeDirectory(options_.runDir) || !WriteConfig(options_.runDir, config) ||
        !PrepareHost(options_.runDir, options_.clearSystemDir, &system)) {
      fprintf(stderr, "stress: cannot prepare %s and the library's files\n", options_.runDir.c_str());
      return 3;
    }
    // The supervisor creates the page (`create` true) and the workers later map the same file
    // without creating it, so this has to happen before any worker starts.
    page_ = MapStatusPage(StatusPath(options_.runDir), true);
    cuts_.reset(new Journal(CutsPath(options_.runDir)));
    // Both must exist before the first Start, since Start writes into page_ and NoteCut appends to
    // cuts_.
    if (page_ == nullptr || !cuts_->IsOpen()) return 3;
    workers_.reset(new Workers(options_, page_));
    for (int w = 0; w < config.workers; ++w) Start(w);

    // Seconds become microseconds on the monotonic clock, e.g. 30 s adds 30,000,000 µs to now.
    uint64_t end = MonotonicMicros() + static_cast<uint64_t>(options_.seconds * 1e6);
    while (MonotonicMicros() < end) {
      // A worker that died by itself is restarted before it can be picked as a target.
      ReapUnexpected();
      if (options_.park) {
        SleepMillis(200 + static_cast<int>(random_() % 500));
        Park(static_cast<int>(random_() % config.workers));
      } else {
        // With the default killGapMs of 160 the sleep is 80 + [0, 160] ms, so 80 to 240 ms and 160
        // ms on average.
        SleepMillis(options_.killGapMs / 2 + static_cast<int>(random_() % (options_.killGapMs + 1)));
        // roll 0..7 (8 in 100) kills every worker at once; 8..64 kills one while trying to catch
        // it holding a lock; 65..99 kills one wherever it is.
        int roll = static_cast<int>(random_() % 100);
        if (roll < 8) {
          KillAll();
        } else {
          KillOne(static_cast<int>(random_() % config.workers), roll < 65);
        }
      }
    }
    // The workers must be ended before CheckRun reads their journals and the library's files.
    StopAll();

    CheckResult result = CheckRun(options_.runDir, system, system + "/RLog", options_.tool);
    // Failures the supervisor itself saw count as violations, so they fail the run like any found
    // by the checker.
    for (const std::string& text : unexpected_) result.violations.push_back(text);
    Report(result);
    bool enough = kills_ >= options_.minKills && parks_ >= options_.minParks;
    if (!enough) printf("stress: fewer kills or parks than asked for\n");
    bool passed = result.violations.empty() && enough;
    printf("stress: %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
  }

 private:
  // inCall is cleared first so that a value left by the killed incarnation is never noted as a cut
  // call of the new one; incarnations count 0, 1, 2 and so on per worker.
  void Start(int w) {
    page_->workers[w].inCall.store(0);
    if (!workers_->Start(w, incarnations_[w]++)) unexpected_.push_back("worker " + std::to_string(w) + " cannot start");
  }

  // Stops a worker; false when it had already ended.
  bool Stop(int w) {
    std::string ended;
    // When the worker had already ended, Ended records it and starts it again, so a false return
    // leaves a fresh incarnation running.
    if (workers_->Stop(w, &ended)) return true;
    Ended(w, ended);
    return false;
  }

  // One count per set bit, e.g. held 0b0101 adds one to the counts of lock 0 and lock 2.
  void CountHeld(unsigned held, uint64_t* perLock) {
    for (int lock = 0; lock < kLockCount; ++lock)
      if (held & (1u << lock)) ++perLock[lock];
  }

  // Kills a stopped worker, notes the call it cut short, starts it again.
  void KillStopped(int w, unsigned held) {
    workers_->Kill(w);
    ++kills_;
    if (held != 0) ++killsHolding_;
    CountHeld(held, killsPerLock_);
    // The cut is noted after the worker is gone, when inCall can no longer change, and before
    // Start, which clears inCall.
    NoteCut(w);
    Start(w);
  }

  void NoteCut(int w) {
    // The worker stores its sequence number plus one, so 0 means it was between calls and a value
    // of 43 is journaled as call 42; clearing it afterwards keeps the same call from being noted
    // twice.
    uint32_t inCall = page_->workers[w].inCall.load();
    if (inCall == 0) return;
    cuts_->Append(std::to_string(w) + " " + std::to_string(inCall - 1) + " " +
                  OpName(page_->workers[w].op.load()) + " " + std::to_string(page_->workers[w].index.load()) + "\n");
    page_->workers[w].inCall.store(0);
  }

  // Catches the worker holding a lock when `wantLock` and it does within a
  // few tries, else wherever it is.
  void KillOne(int w, bool wantLock) {
    // Without a way to tell the locks, one try is made and the worker is killed wherever it
    // stopped.
    int tries = wantLock && Workers::CanTellLocks() ? 40 : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (!Stop(w)) return;
      unsigned held = workers_->LocksHeld(w);
      // The last try kills even a worker holding nothing, so a worker that could be stopped is
      // always killed.
      if (held != 0 || attempt == tries - 1) {
        KillStopped(w, held);
        return;
      }
      workers_->Resume(w);
      // A random pause of 0 to 699 µs lets the next stop land at a different point of the worker's
      // work.
      SleepMicros(static_cast<int>(random_() % 700));
    }
  }

  // Every worker is stopped and its locks read before any is killed, so no worker runs between the
  // deaths of the others.
  void KillAll() {
    int workers = options_.config.workers;
    std::vector<unsigned> held(workers, 0);
    std::vector<bool> stopped(workers, false);
    for (int w = 0; w < workers; ++w) stopped[w] = Stop(w);
    for (int w = 0; w < workers; ++w)
      if (stopped[w]) held[w] = workers_->LocksHeld(w);
    for (int w = 0; w < workers; ++w) {
      if (!stopped[w]) continue;
      workers_->Kill(w);
      ++kills_;
      if (held[w] != 0) ++killsHolding_;
      CountHeld(held[w], killsPerLock_);
      NoteCut(w);
    }
    // The round counts even when no worker could be stopped.
    ++allAtOnce_;
    for (int w = 0; w < workers; ++w)
      if (stopped[w]) Start(w);
  }

  // Holds a worker stopped for two seconds, inside a call that holds a lock
  // when it can be caught in one.
  void Park(int w) {
    unsigned held = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (!Stop(w)) return;
      held = workers_->LocksHeld(w);
      // Stops trying at the first lock caught, at the fortieth try, or at once when the platform
      // cannot tell locks.
      if (held != 0 || attempt == 39 || !Workers::CanTellLocks()) break;
      workers_->Resume(w);
      SleepMicros(static_cast<int>(random_() % 700));
    }
    ++parks_;
    if (held != 0) ++parksHolding_;
    CountHeld(held, parksPerLock_);
    // The worker stays stopped for two seconds with whatever lock it holds, so other workers that
    // need that lock must wait meanwhile.
    SleepMillis(2000);
    workers_->Resume(w);
  }

  void Ended(int w, const std::string& how) {
    unexpected_.push_back("worker " + std::to_string(w) + " ended by itself: " + how);
    NoteCut(w);
    Start(w);
  }

  // EndedByItself reports only what ended since the last look, so each death is recorded and
  // restarted once.
  void ReapUnexpected() {
    std::string how;
    for (int w = 0; w < options_.config.workers; ++w)
      if (workers_->EndedByItself(w, &how)) Ended(w, how);
  }

  void StopAll() {
    // The stop flag is set before resuming, so a stopped worker that is resumed sees it after its
    // current call and ends; each worker gets up to 10 s.
    page_->stop.store(1);
    for (int w = 0; w < options_.config.workers; ++w) {
      workers_->Resume(w);
      std::string how;
      if (!workers_->AwaitExit(w, 10000, &how)) {
        // A worker that did not end cleanly may have been in a call, so that call is journaled as
        // cut.
        NoteCut(w);
        unexpected_.push_back("worker " + std::to_string(w) + " did not stop cleanly: " + how);
      }
    }
  }

  static void PrintPerLock(uint64_t holding, const uint64_t* perLock) {
    if (!Workers::CanTellLocks()) {
      printf(", which locks were held is not known on this platform");
      return;
    }
    printf(", %llu holding a lock:", static_cast<unsigned long long>(holding));
    for (int lock = 0; lock < kLockCount; ++lock)
      printf(" %s %llu", kLockNames[lock].label, static_cast<unsigned long long>(perLock[lock]));
  }

  void Report(const CheckResult& result) {
    const CheckFigures& f = result.figures;
    printf("mode:              %s, %d workers, %d addresses, %.0f s\n", options_.park ? "park" : "kill",
           options_.config.workers, options_.config.pool, options_.seconds);
    printf("calls completed:   %llu (%llu waited out a mutex)\n", static_cast<unsigned long long>(f.calls),
           static_cast<unsigned long long>(f.busy));
    printf("calls cut:         %llu\n", static_cast<unsigned long long>(f.cuts));
    printf("kills:             %llu (%llu rounds of all at once)", static_cast<unsigned long long>(kills_),
           static_cast<unsigned long long>(allAtOnce_));
    PrintPerLock(killsHolding_, killsPerLock_);
    printf("\nparks:             %llu", static_cast<unsigned long long>(parks_));
    PrintPerLock(parksHolding_, parksPerLock_);
    printf("\nlongest call:      %.3f s (%s)\n", f.longestCallUs / 1e6, f.longestCall.c_str());
    printf("calls over 1 s:    %llu\n", static_cast<unsigned long long>(f.callsOverSecond));
    printf("addresses checked: %d definite, %d ambiguous (a cut call), %d used slots\n", f.addressesDefinite,
           f.addressesAmbiguous, f.usedSlots);
    printf("events taken:      %llu\n", static_cast<unsigned long long>(f.eventsTaken));
    printf("log:               %d file(s), %llu records\n", f.logFiles, static_cast<unsigned long long>(f.logRecords));
    printf("violations:        %zu\n", result.violations.size());
    size_t shown = 0;
    for (const std::string& text : result.violations) {
      // At most 40 violations are listed, e.g. 45 prints 40 lines and then "... and 5 more".
      if (++shown > 40) {
        printf("  ... and %zu more\n", result.violations.size() - 40);
        break;
      }
      printf("  %s\n", text.c_str());
    }
    fflush(stdout);
  }

  // A reference only: the options must outlive the supervisor, which RunSupervisor ensures by
  // keeping both on its stack.
  const SuperviseOptions& options_;
  std::mt19937 random_;
  // Null until Run maps the page.
  StatusPage* page_ = nullptr;
  std::unique_ptr<Journal> cuts_;
  std::unique_ptr<Workers> workers_;
  std::vector<uint32_t> incarnations_;
  std::vector<std::string> unexpected_;
  uint64_t kills_ = 0, killsHolding_ = 0, allAtOnce_ = 0, parks_ = 0, parksHolding_ = 0;
  uint64_t killsPerLock_[kLockCount] = {};
  uint64_t parksPerLock_[kLockCount] = {};
};

}  // namespace

int RunSupervisor(const SuperviseOptions& options) {
  Supervisor supervisor(options);
  return supervisor.Run();
}

}  // namespace stress
