// The supervisor: starts the workers, kills them (or parks them) at random
// moments, restarts them, and at the end has the checker read what they
// left. It knows which mutex a worker holds by stopping the worker first and
// reading the owner of each of the library's robust mutexes, which cannot
// change while the worker is stopped.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "clientregfile.h"
#include "hostnameset.h"
#include "paramset.h"
#include "stress_platform.h"
#include "supervisor.h"

namespace stress {

namespace {

struct Lock {
  const char* label;
  const char* mutexName;
};
// The order of this table is the bit order of HeldBy's result and of the per-lock counts in the
// report.
const Lock kLocks[] = {
    {"table", onlinetable::kMutexName},
    {"events", "_QEL_TOLVAN_MAP_MUTEX"},
    {"hostNames", "_QEL_HOSTNAME_MAP_MUTEX"},
    {"log", clientreglog::kMutexName},
};
// The per-lock arrays are sized from the table, so a lock added here is counted and reported with
// no other change.
constexpr int kLockCount = sizeof kLocks / sizeof kLocks[0];
// The owner's thread id in a robust mutex's lock word.
constexpr uint32_t kOwnerMask = 0x3fffffff;

class Supervisor {
 public:
  explicit Supervisor(const SuperviseOptions& options)
      : options_(options), random_(options.config.seed), pids_(options.config.workers, -1),
        incarnations_(options.config.workers, 0) {}

  int Run() {
    const RunConfig& config = options_.config;
    // The prefix lives inside the run folder and is made before its path is exported to the
    // workers.
    std::string prefix = PrefixOf(options_.runDir);
    if (!MakeDirectory(options_.runDir) || !MakeDirectory(prefix) || !WriteConfig(options_.runDir, config)) {
      fprintf(stderr, "stress: cannot prepare %s\n", options_.runDir.c_str());
      return 3;
    }
    // Set in the supervisor's own environment before any fork, so every worker inherits it through
    // execv.
    setenv("ONLINEREG_PREFIX", prefix.c_str(), 1);
    page_ = MapStatusPage(StatusPath(options_.runDir), true);
    cuts_.reset(new Journal(CutsPath(options_.runDir)));
    if (page_ == nullptr || !cuts_->IsOpen()) return 3;
    for (int w = 0; w < config.workers; ++w) Start(w);

    uint64_t end = MonotonicMicros() + static_cast<uint64_t>(options_.seconds * 1e6);
    while (MonotonicMicros() < end) {
      ReapUnexpected();
      if (options_.park) {
        SleepMillis(200 + static_cast<int>(random_() % 500));
        Park(static_cast<int>(random_() % config.workers));
      } else {
        SleepMillis(options_.killGapMs / 2 + static_cast<int>(random_() % (options_.killGapMs + 1)));
        int roll = static_cast<int>(random_() % 100);
        if (roll < 8) {
          KillAll();
        } else {
          KillOne(static_cast<int>(random_() % config.workers), roll < 65);
        }
      }
    }
    StopAll();

    // The checker reads the library's files where the prefix keeps them, under system32 and its
    // RLog folder.
    CheckResult result = CheckRun(options_.runDir, prefix + "/system32", prefix + "/system32/RLog", options_.tool);
    for (const std::string& text : unexpected_) result.violations.push_back(text);
    Report(result);
    bool enough = kills_ >= options_.minKills && parks_ >= options_.minParks;
    if (!enough) printf("stress: fewer kills or parks than asked for\n");
    bool passed = result.violations.empty() && enough;
    printf("stress: %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
  }

 private:
  void Start(int w) {
    page_->workers[w].inCall.store(0);
    std::string index = std::to_string(w);
    std::string incarnation = std::to_string(incarnations_[w]++);
    pid_t pid = fork();
    // The child only sets up its arguments and replaces itself with this program in the worker
    // role; the index and incarnation travel as text.
    if (pid == 0) {
      const char* argv[] = {options_.self.c_str(), "worker", "--dir", options_.runDir.c_str(), "--index",
                            index.c_str(), "--incarnation", incarnation.c_str(), "--library",
                            options_.library.c_str(), nullptr};
      execv(options_.self.c_str(), const_cast<char* const*>(argv));
      // Reached only when execv fails; _exit ends the child without flushing stdio buffers copied
      // from the parent, and the supervisor then sees an exit status of 127.
      _exit(127);
    }
    pids_[w] = pid;
    page_->workers[w].pid.store(pid);
  }

  // Stops a worker; false when it had already ended.
  bool Stop(int w) {
    // SIGSTOP, then waitpid with WUNTRACED blocks until the worker has actually stopped; a worker
    // that ended first shows an exit status instead and is handed to Ended.
    if (kill(pids_[w], SIGSTOP) != 0) return false;
    int status;
    if (waitpid(pids_[w], &status, WUNTRACED) != pids_[w]) return false;
    if (WIFSTOPPED(status)) return true;
    Ended(w, status);
    return false;
  }

  // The locks a stopped worker holds, one bit per lock.
  unsigned HeldBy(pid_t pid) {
    unsigned held = 0;
    for (int lock = 0; lock < kLockCount; ++lock) {
      std::string path = PrefixOf(options_.runDir) + "/kernel/mutex/" + kLocks[lock].mutexName;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      // A mutex file that cannot be opened, or a short read, counts as not held.
      if (fd < 0) continue;
      uint32_t word = 0;
      if (pread(fd, &word, sizeof word, 0) == sizeof word && (word & kOwnerMask) == static_cast<uint32_t>(pid))
        held |= 1u << lock;
      close(fd);
    }
    return held;
  }

  void CountHeld(unsigned held, uint64_t* perLock) {
    for (int lock = 0; lock < kLockCount; ++lock)
      if (held & (1u << lock)) ++perLock[lock];
  }

  // Kills a stopped worker, notes the call it cut short, starts it again.
  void KillStopped(int w, unsigned held) {
    // waitpid reaps the killed worker, so its pid is not left behind and the status page cannot be
    // touched by it again before NoteCut reads it.
    kill(pids_[w], SIGKILL);
    int status;
    waitpid(pids_[w], &status, 0);
    ++kills_;
    if (held != 0) ++killsHolding_;
    CountHeld(held, killsPerLock_);
    NoteCut(w);
    Start(w);
  }

  void NoteCut(int w) {
    uint32_t inCall = page_->workers[w].inCall.load();
    if (inCall == 0) return;
    cuts_->Append(std::to_string(w) + " " + std::to_string(inCall - 1) + " " +
                  OpName(page_->workers[w].op.load()) + " " + std::to_string(page_->workers[w].index.load()) + "\n");
    page_->workers[w].inCall.store(0);
  }

  // Catches the worker holding a lock when `wantLock` and it does within a
  // few tries, else wherever it is.
  void KillOne(int w, bool wantLock) {
    // This platform can always read the locks, so a worker the supervisor wants caught in a lock
    // always gets 40 tries.
    int tries = wantLock ? 40 : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (!Stop(w)) return;
      unsigned held = HeldBy(pids_[w]);
      if (held != 0 || attempt == tries - 1) {
        KillStopped(w, held);
        return;
      }
      // SIGCONT resumes the worker, and a pause of 0 to 699 µs moves the next stop to a different
      // point.
      kill(pids_[w], SIGCONT);
      usleep(static_cast<useconds_t>(random_() % 700));
    }
  }

  void KillAll() {
    int workers = options_.config.workers;
    std::vector<unsigned> held(workers, 0);
    std::vector<bool> stopped(workers, false);
    for (int w = 0; w < workers; ++w) stopped[w] = Stop(w);
    for (int w = 0; w < workers; ++w)
      if (stopped[w]) held[w] = HeldBy(pids_[w]);
    for (int w = 0; w < workers; ++w) {
      if (!stopped[w]) continue;
      // All the SIGKILLs go out before any wait, so the workers die as close together as the
      // signals allow.
      kill(pids_[w], SIGKILL);
    }
    // Each killed worker is reaped, counted and its cut call noted, and only then are they all
    // started again.
    for (int w = 0; w < workers; ++w) {
      if (!stopped[w]) continue;
      int status;
      waitpid(pids_[w], &status, 0);
      ++kills_;
      if (held[w] != 0) ++killsHolding_;
      CountHeld(held[w], killsPerLock_);
      NoteCut(w);
    }
    ++allAtOnce_;
    for (int w = 0; w < workers; ++w)
      if (stopped[w]) Start(w);
  }

  // Holds a worker stopped for two seconds, inside a call that holds a lock
  // when it can be caught in one.
  void Park(int w) {
    unsigned held = 0;
    // The worker can be stopped up to 40 times until it is caught holding a lock; on the fortieth
    // try it is parked wherever it is.
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (!Stop(w)) return;
      held = HeldBy(pids_[w]);
      if (held != 0 || attempt == 39) break;
      kill(pids_[w], SIGCONT);
      usleep(static_cast<useconds_t>(random_() % 700));
    }
    ++parks_;
    if (held != 0) ++parksHolding_;
    CountHeld(held, parksPerLock_);
    SleepMillis(2000);
    // Resumes the worker after its two seconds stopped.
    kill(pids_[w], SIGCONT);
  }

  void Ended(int w, int status) {
    char text[160];
    // Gives either the killing signal's number or the exit status, e.g. a child whose execv failed
    // reads "exit status 127".
    snprintf(text, sizeof text, "worker %d (pid %d) ended by itself: %s %d", w, static_cast<int>(pids_[w]),
             WIFSIGNALED(status) ? "signal" : "exit status",
             WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    unexpected_.push_back(text);
    NoteCut(w);
    Start(w);
  }

  void ReapUnexpected() {
    for (int w = 0; w < options_.config.workers; ++w) {
      int status;
      // WNOHANG returns 0 while the worker runs; only an ended worker is recorded and restarted.
      if (waitpid(pids_[w], &status, WNOHANG) == pids_[w] && !WIFSTOPPED(status)) Ended(w, status);
    }
  }

  void StopAll() {
    page_->stop.store(1);
    for (int w = 0; w < options_.config.workers; ++w) {
      kill(pids_[w], SIGCONT);
      int status = 0;
      bool ended = false;
      // Polls 1000 times with 10 ms between tries, so each worker gets about 10 s to end after the
      // stop flag.
      for (int wait = 0; wait < 1000 && !ended; ++wait) {
        ended = waitpid(pids_[w], &status, WNOHANG) == pids_[w];
        if (!ended) SleepMillis(10);
      }
      if (!ended) {
        // A worker that did not end is killed and reaped, and the call it may have been in is
        // journaled as cut.
        kill(pids_[w], SIGKILL);
        waitpid(pids_[w], &status, 0);
        NoteCut(w);
        unexpected_.push_back("worker " + std::to_string(w) + " did not stop within 10 s");
      } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        unexpected_.push_back("worker " + std::to_string(w) + " ended with status " + std::to_string(status));
      }
    }
  }

  void Report(const CheckResult& result) {
    const CheckFigures& f = result.figures;
    printf("mode:              %s, %d workers, %d addresses, %.0f s\n", options_.park ? "park" : "kill",
           options_.config.workers, options_.config.pool, options_.seconds);
    printf("calls completed:   %llu (%llu waited out a mutex)\n", static_cast<unsigned long long>(f.calls),
           static_cast<unsigned long long>(f.busy));
    printf("calls cut:         %llu\n", static_cast<unsigned long long>(f.cuts));
    printf("kills:             %llu (%llu rounds of all at once), %llu holding a lock:",
           static_cast<unsigned long long>(kills_), static_cast<unsigned long long>(allAtOnce_),
           static_cast<unsigned long long>(killsHolding_));
    for (int lock = 0; lock < kLockCount; ++lock)
      printf(" %s %llu", kLocks[lock].label, static_cast<unsigned long long>(killsPerLock_[lock]));
    printf("\nparks:             %llu, %llu holding a lock:", static_cast<unsigned long long>(parks_),
           static_cast<unsigned long long>(parksHolding_));
    for (int lock = 0; lock < kLockCount; ++lock)
      printf(" %s %llu", kLocks[lock].label, static_cast<unsigned long long>(parksPerLock_[lock]));
    printf("\nlongest call:      %.3f s (%s)\n", f.longestCallUs / 1e6, f.longestCall.c_str());
    printf("calls over 1 s:    %llu\n", static_cast<unsigned long long>(f.callsOverSecond));
    printf("addresses checked: %d definite, %d ambiguous (a cut call), %d used slots\n", f.addressesDefinite,
           f.addressesAmbiguous, f.usedSlots);
    printf("events taken:      %llu\n", static_cast<unsigned long long>(f.eventsTaken));
    printf("log:               %d file(s), %llu records\n", f.logFiles, static_cast<unsigned long long>(f.logRecords));
    printf("violations:        %zu\n", result.violations.size());
    size_t shown = 0;
    for (const std::string& text : result.violations) {
      if (++shown > 40) {
        printf("  ... and %zu more\n", result.violations.size() - 40);
        break;
      }
      printf("  %s\n", text.c_str());
    }
    fflush(stdout);
  }

  const SuperviseOptions& options_;
  std::mt19937 random_;
  StatusPage* page_ = nullptr;
  std::unique_ptr<Journal> cuts_;
  std::vector<pid_t> pids_;
  std::vector<uint32_t> incarnations_;
  std::vector<std::string> unexpected_;
  uint64_t kills_ = 0, killsHolding_ = 0, allAtOnce_ = 0, parks_ = 0, parksHolding_ = 0;
  uint64_t killsPerLock_[kLockCount] = {};
  uint64_t parksPerLock_[kLockCount] = {};
};

}  // namespace

int RunSupervisor(const SuperviseOptions& options) {
  // Ignoring SIGPIPE turns a write to a pipe whose reader is gone into an error instead of ending
  // the supervisor.
  signal(SIGPIPE, SIG_IGN);
  Supervisor supervisor(options);
  return supervisor.Run();
}

}  // namespace stress
