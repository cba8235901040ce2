/*
 * POSIX side of the stress program's platform layer, covering library loading, the status page,
 * the journal, time, files, temporary folders and running the command-line tool. The status page
 * is a file mapped MAP_SHARED, so the supervisor and every worker see the same bytes. PrepareHost
 * exports ONLINEREG_PREFIX; the log path and the library's mutex files are found under that
 * prefix. Workers forks and execs this same program with the worker command, then uses SIGSTOP and
 * SIGCONT to park a worker, reads the mutex lock words while it is stopped, and reaps it with
 * waitpid after SIGKILL or exit.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "stress_platform.h"

namespace stress {

// RTLD_NOW resolves every symbol at load, so a missing dependency makes this call fail instead of
// a later call.
void* LoadLibraryAt(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* ExportOf(void* library, const char* name) { return dlsym(library, name); }

// readlink does not add a NUL, so the returned length is used. The library is expected to sit
// beside the executable, and the bare file name is the fallback.
std::string DefaultLibraryPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "libonlinereg.so";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "libonlinereg.so";
}

// With create set, the file is truncated and sized to one StatusPage. The descriptor can be closed
// right after mmap because the mapping stays valid until munmap.
StatusPage* MapStatusPage(const std::string& path, bool create) {
  int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0644);
  if (fd < 0) return nullptr;
  if (create && ftruncate(fd, sizeof(StatusPage)) != 0) {
    close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(StatusPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return memory == MAP_FAILED ? nullptr : static_cast<StatusPage*>(memory);
}

void UnmapStatusPage(StatusPage* page) {
  if (page != nullptr) munmap(page, sizeof(StatusPage));
}

// O_APPEND sends every write to the current end of the file. handle_ stays negative if open fails,
// which is what IsOpen reports.
Journal::Journal(const std::string& path)
    : handle_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

Journal::~Journal() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool Journal::IsOpen() const { return handle_ >= 0; }

// Retries only when a signal interrupts the write before it starts.
void Journal::Append(const std::string& line) {
  ssize_t written;
  do {
    written = write(static_cast<int>(handle_), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

std::string TodaysLogFileName();

// An unset variable leaves the path starting at "/system32".
std::string TodaysLogWindowsPath() {
  const char* prefix = getenv("ONLINEREG_PREFIX");
  return std::string(prefix != nullptr ? prefix : "") + "/system32/RLog/" + TodaysLogFileName();
}

// The monotonic clock ignores wall-clock changes, so differences between readings are real elapsed
// time.
uint64_t MonotonicMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// nanosleep stores the time still left in wait, so a retry after EINTR sleeps only the remainder.
void SleepMillis(int milliseconds) {
  struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// A directory that already exists counts as success.
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

}  // namespace stress

#include <ftw.h>

#include <random>

namespace stress {

std::string SelfPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<size_t>(length)) : "onlinereg_stress";
}

std::string ToolFileName() { return "onlinereg"; }

// mkdtemp fills in the X's inside the buffer in place. If it fails, a relative fallback name is
// returned.
std::string MakeTemporaryDirectory() {
  const char* temp = getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/onlinereg-stress-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) != nullptr ? buffer.data() : "onlinereg-stress";
}

uint32_t RandomSeed() { return std::random_device()(); }

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

// FTW_DEPTH visits a directory's contents before the directory itself, so each directory is
// already empty when it is removed. FTW_PHYS removes symlinks rather than following them, and 16
// caps the number of open descriptors.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

bool CopyOneFile(const std::string& from, const std::string& to) {
  std::string command = "cp -p '" + from + "' '" + to + "'";
  return system(command.c_str()) == 0;
}

// The name is u, a four-digit year, a two-digit month and day, then .rhg, all from the local date.
std::string TodaysLogFileName() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char name[32];
  snprintf(name, sizeof name, "u%04d%02d%02d.rhg", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return name;
}

// stderr is merged into output, and output is appended to rather than replaced. *status is the raw
// wait status from pclose.
bool RunCommand(const std::string& program, const std::string& arguments, std::string* output, int* status) {
  std::string command = "'" + program + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  *status = pclose(pipe);
  return true;
}

std::string SystemDirOf(const std::string& runDir) { return PrefixOf(runDir) + "/system32"; }

}  // namespace stress

// ---- Processes ------------------------------------------------------------------------------

#include <signal.h>
#include <sys/wait.h>

#include "clientregfile.h"
#include "paramset.h"

namespace stress {

// The index in this array is the bit position LocksHeld sets for that lock.
const LockName kLockNames[] = {
    {"table", onlinetable::kMutexName},
    {"events", "_QEL_TOLVAN_MAP_MUTEX"},
    {"hostNames", "_QEL_HOSTNAME_MAP_MUTEX"},
    {"log", clientreglog::kMutexName},
};

void SleepMicros(int microseconds) { usleep(static_cast<useconds_t>(microseconds)); }

// Ignoring SIGPIPE makes a write to a closed pipe return an error instead of ending the process.
bool PrepareHost(const std::string& runDir, bool, std::string* systemDir) {
  std::string prefix = PrefixOf(runDir);
  if (!MakeDirectory(prefix)) return false;
  setenv("ONLINEREG_PREFIX", prefix.c_str(), 1);
  signal(SIGPIPE, SIG_IGN);
  *systemDir = prefix + "/system32";
  return true;
}

namespace {

// The owner's thread id in the lock word of a robust mutex; a worker has
// one thread, whose id is its process id.
constexpr uint32_t kOwnerMask = 0x3fffffff;

std::string HowEnded(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

// Holds process ids by worker index, each -1 until Start runs.
struct Workers::State {
  const SuperviseOptions& options;
  std::vector<pid_t> pids;
};

Workers::Workers(const SuperviseOptions& options, StatusPage*)
    : state_(new State{options, std::vector<pid_t>(options.config.workers, -1)}) {}

Workers::~Workers() { delete state_; }

// The child execs this program with the worker command line that main parses. _exit(127) after a
// failed execv skips the parent's exit handlers. A failed fork stores -1 and returns false.
bool Workers::Start(int w, uint32_t incarnation) {
  const SuperviseOptions& o = state_->options;
  std::string index = std::to_string(w);
  std::string generation = std::to_string(incarnation);
  pid_t pid = fork();
  if (pid == 0) {
    const char* argv[] = {o.self.c_str(), "worker", "--dir", o.runDir.c_str(), "--index", index.c_str(),
                          "--incarnation", generation.c_str(), "--library", o.library.c_str(), nullptr};
    execv(o.self.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  state_->pids[w] = pid;
  return pid > 0;
}

// Succeeds only when waitpid reports the worker stopped. If it had already died, ended says how,
// and "gone" covers a failed kill or waitpid.
bool Workers::Stop(int w, std::string* ended) {
  pid_t pid = state_->pids[w];
  int status;
  if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &status, WUNTRACED) != pid) {
    *ended = "gone";
    return false;
  }
  if (WIFSTOPPED(status)) return true;
  *ended = HowEnded(status);
  return false;
}

void Workers::Resume(int w) { kill(state_->pids[w], SIGCONT); }

bool Workers::CanTellLocks() { return true; }

// Read while the worker is stopped, so that what it holds cannot change.
unsigned Workers::LocksHeld(int w) {
  // Each lock's mutex file is read for its first 32-bit word. A missing file is skipped, and a
  // lock counts as held when the owner bits equal this worker's pid.
  unsigned held = 0;
  for (int lock = 0; lock < kLockCount; ++lock) {
    std::string path = PrefixOf(state_->options.runDir) + "/kernel/mutex/" + kLockNames[lock].mutexName;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    uint32_t word = 0;
    if (pread(fd, &word, sizeof word, 0) == sizeof word &&
        (word & kOwnerMask) == static_cast<uint32_t>(state_->pids[w]))
      held |= 1u << lock;
    close(fd);
  }
  return held;
}

// Waiting after SIGKILL reaps the child, so the next waitpid for that slot cannot see this old
// process.
void Workers::Kill(int w) {
  int status;
  kill(state_->pids[w], SIGKILL);
  waitpid(state_->pids[w], &status, 0);
}

// WNOHANG returns at once. A stopped worker has not ended, so that report is ignored.
bool Workers::EndedByItself(int w, std::string* ended) {
  int status;
  if (waitpid(state_->pids[w], &status, WNOHANG) != state_->pids[w] || WIFSTOPPED(status)) return false;
  *ended = HowEnded(status);
  return true;
}

// Polls every 10 ms, so 1000 ms means at most 100 checks. Only a clean exit status 0 returns true,
// and a timeout kills the worker.
bool Workers::AwaitExit(int w, int milliseconds, std::string* ended) {
  pid_t pid = state_->pids[w];
  int status = 0;
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      *ended = HowEnded(status);
      return false;
    }
    SleepMillis(10);
  }
  Kill(w);
  *ended = "still running, killed";
  return false;
}

}  // namespace stress
