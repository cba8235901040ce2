#pragma once
// Test hooks of the POSIX stand-in. A fault stays inert until a test arms it,
// so a process that never calls these behaves exactly as a normal build.

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

enum class Fault {
  kWSAStartup,
  kCreateFileA,
  kCreateFileMappingA,
  kMapViewOfFile,
  kMutexWait,  // WaitForSingleObject on a mutex
  kCreateMutexA,
  kWriteFile,
  kRenameNoReplace,  // a file system that refuses renameat2's RENAME_NOREPLACE (EINVAL)
  kCount
};

constexpr unsigned kForever = ~0u;

// After `pass` more calls that behave normally, the next `fail` calls at
// `point` fail with `error` as their last error (for kMutexWait: 0x102 makes
// the wait time out at once, anything else makes it WAIT_FAILED; for
// kWSAStartup the error is the result).
void ArmFault(Fault point, unsigned pass, unsigned fail, uint32_t error);
void ClearFaults();
// How many calls at `point` failed through the fault last armed there.
unsigned FaultsFired(Fault point);

// A record, in order, of this process's calls whose order and coverage the
// library's promises rest on: "wait NAME" when a named mutex is had,
// "timeout NAME" when its wait expired, "release NAME", "flush FILE" for a
// view flushed, "write FILE" and "settime FILE" for a file written or given
// a time (FILE is the file's name without its folder). Off until started.
void StartTrace();
std::vector<std::string> StopTrace();

}  // namespace standin
