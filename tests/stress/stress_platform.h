#pragma once
// What the stress program does differently on each platform: loading the
// library, the shared status page, the journal, processes.

#include <cstdint>
#include <string>
#include <vector>

#include "stress.h"
#include "supervisor.h"

namespace stress {

// The library loaded the platform's way; null when it cannot be.
void* LoadLibraryAt(const std::string& path);
void* ExportOf(void* library, const char* name);
std::string DefaultLibraryPath();

// The status page of a run folder, mapped shared; `create` makes it first.
StatusPage* MapStatusPage(const std::string& path, bool create);
void UnmapStatusPage(StatusPage* page);

// An append-only journal: each line reaches the file in one write, so a
// process killed at any moment leaves whole lines only.
class Journal {
 public:
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  bool IsOpen() const;
  void Append(const std::string& line);

 private:
  intptr_t handle_;
};

// Today's log file as the library names it, for OpenClientRegLogFile.
std::string TodaysLogWindowsPath();
// Today's log file's name, uYYYYMMDD.rhg.
std::string TodaysLogFileName();
// Runs a program with arguments, its output and exit status collected.
bool RunCommand(const std::string& program, const std::string& arguments, std::string* output, int* status);

uint64_t MonotonicMicros();
void SleepMillis(int milliseconds);
void SleepMicros(int microseconds);
bool MakeDirectory(const std::string& path);
bool FileExists(const std::string& path);
// A file's size in bytes, -1 when it cannot be had.
int64_t FileSizeOf(const std::string& path);

}  // namespace stress

namespace stress {

std::string SelfPath();
std::string ToolFileName();
std::string MakeTemporaryDirectory();
uint32_t RandomSeed();
void RemoveTree(const std::string& path);
bool CopyOneFile(const std::string& from, const std::string& to);

}  // namespace stress

namespace stress {

// The workers' processes, as the supervisor drives them.
class Workers {
 public:
  Workers(const SuperviseOptions& options, StatusPage* page);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  bool Start(int w, uint32_t incarnation);
  // Stops a worker where it is; false when it had ended, told in *ended.
  bool Stop(int w, std::string* ended);
  void Resume(int w);
  // Whether LocksHeld can tell, and the locks a stopped worker holds, one
  // bit per entry of kLockNames.
  static bool CanTellLocks();
  unsigned LocksHeld(int w);
  // Kills a stopped worker and waits until it is gone.
  void Kill(int w);
  // A worker that ended by itself since the last look, told in *ended.
  bool EndedByItself(int w, std::string* ended);
  // Waits up to `milliseconds` for a worker told to stop; false if it did
  // not end, or ended other than cleanly (told in *ended).
  bool AwaitExit(int w, int milliseconds, std::string* ended);

 private:
  struct State;
  State* state_;
};

// The library's mutexes: labels and names, in the bit order of LocksHeld.
struct LockName {
  const char* label;
  const char* mutexName;
};
extern const LockName kLockNames[];
constexpr int kLockCount = 4;

// Readies the host for a run and gives its system directory: on Linux a
// fresh prefix in the run folder; on Windows the system directory, emptied
// of the library's files only when `clear` is set (a throw-away Wine prefix).
bool PrepareHost(const std::string& runDir, bool clear, std::string* systemDir);
// The system directory PrepareHost gave for a run folder.
std::string SystemDirOf(const std::string& runDir);

}  // namespace stress
