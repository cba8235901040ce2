/*
 * Explains why the library could not start and guards its shared files. kSharedFiles pairs each
 * file with its mutex, mapping name and whole size. HeldMutex owns a named mutex for its lifetime.
 * WhyNotLoaded checks, in order: a missing or unloadable module, permissions, a busy mutex on a
 * file not yet whole, and damage found by inspect::Check. It falls back to the loader's error
 * code. WaitForBusyFiles repeats the busy check with a real wait.
 */
#include "diagnose.h"

#include <fmt/format.h>

#include "hostnameset.h"
#include "inspect.h"
#include "mapparamset.h"
#include "paramset.h"
#include "tool_platform.h"

namespace diagnose {

// The table must stay first: backup uses entry 0 as its marker, and IsWhole recognises the table
// by this very mutex pointer.
const SharedFile kSharedFiles[3] = {
    {onlinetable::kFileName, onlinetable::kMutexName, onlinetable::kMappingName, onlinetable::kFileSize},
    {inspect::kEventFile, "_QEL_TOLVAN_MAP_MUTEX", "QelMapGuardparamMap_SERVICE", inspect::kEventFileSize},
    {inspect::kHostFile, "_QEL_HOSTNAME_MAP_MUTEX", "QelMapHostNameAndIP", inspect::kHostFileSize},
};

namespace {

std::string Shown(const files::Locations& where, const SharedFile& file) {
  return toolplatform::ToUtf8(toolplatform::NativePath(files::Join(where.systemDirectory, file.name)));
}

std::string BusyMessage(const files::Locations& where, const SharedFile& file) {
  return fmt::format(
      "busy: another process holds {}, which guards {}; the library must create or enlarge that file and may not "
      "until it is free. Try again, or give --wait MS to wait longer",
      file.mutex, Shown(where, file));
}

// A file the library must open for reading and writing.
std::string PermissionProblem(const files::Locations& where, const SharedFile& file) {
  std::string path = files::Join(where.systemDirectory, file.name);
  // Sharing read and write means handles that other processes opened with that same sharing do not
  // make this access test fail.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return "";
  }
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    return fmt::format("permission denied on {}: the library reads and writes it; run as an account that may, or "
                       "mend the file's permissions",
                       Shown(where, file));
  }
  // A missing file is only a problem when the folder cannot be written, because the library would
  // have to create the file there.
  if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
      !toolplatform::CanWriteFolder(where.systemDirectory)) {
    return fmt::format("permission denied on {}: the library cannot create {} there; run as an account that may",
                       toolplatform::ToUtf8(toolplatform::NativePath(where.systemDirectory)), file.name);
  }
  // Any other open error is left for the later checks to explain.
  return "";
}

}  // namespace

bool IsWhole(const files::Locations& where, const SharedFile& file) {
  int64_t size = files::FileSize(files::Join(where.systemDirectory, file.name));
  if (size < 0) return false;
  // The table is whole at its one size; a side map at its size or more.
  size_t bytes = static_cast<size_t>(size);
  // The check compares pointers, not text, and relies on kSharedFiles[0] holding
  // onlinetable::kMutexName itself. A side map larger than its whole size still counts as whole.
  return file.mutex == onlinetable::kMutexName ? bytes == file.wholeSize : bytes >= file.wholeSize;
}

// This opens the existing mutex of that name or creates it; if that fails, held_ stays false.
HeldMutex::HeldMutex(const char* name, DWORD waitMs) : mutex_(CreateMutexA(nullptr, FALSE, name)) {
  if (mutex_ == nullptr) return;
  DWORD waited = WaitForSingleObject(mutex_, waitMs);
  // WAIT_ABANDONED still hands ownership to this thread after the previous owner exited without
  // releasing it, so it counts as held.
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

HeldMutex::~HeldMutex() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

// The temporary takes the mutex and releases it at once; true means it came free within waitMs.
bool MutexFree(const char* name, DWORD waitMs) { return HeldMutex(name, waitMs).held(); }

std::string WaitForBusyFiles(const files::Locations& where, DWORD waitMs) {
  for (const SharedFile& file : kSharedFiles) {
    // A whole file's mutex is never waited on. Each file not yet whole may wait its own waitMs, so
    // the total can reach three times waitMs.
    if (!IsWhole(where, file) && !MutexFree(file.mutex, waitMs)) return BusyMessage(where, file);
  }
  return "";
}

std::string WhyNotLoaded(const files::Locations& where, DWORD loadError) {
  // This is the loader's code for a module or one of its dependencies not being found, so the
  // library file's presence decides which message applies.
  if (loadError == ERROR_MOD_NOT_FOUND) {
    std::string file = toolplatform::LibraryFile();
    if (files::FileSize(file) >= 0) {
      return fmt::format("the library {} is there but cannot be loaded (a damaged or foreign file, or a library it "
                         "needs is missing); reinstall it",
                         toolplatform::ToUtf8(file));
    }
    return fmt::format("the library was not found: looked for {}; install it beside the program",
                       toolplatform::ToUtf8(toolplatform::LibrarySearch()));
  }
  for (const SharedFile& file : kSharedFiles) {
    std::string problem = PermissionProblem(where, file);
    if (!problem.empty()) return problem;
  }
  for (const SharedFile& file : kSharedFiles) {
    // This only probes, with no wait, since the load has already failed.
    if (!IsWhole(where, file) && !MutexFree(file.mutex, 0)) return BusyMessage(where, file);
  }
  std::vector<inspect::Problem> problems = inspect::Check(where);
  for (const inspect::Problem& problem : problems) {
    for (const SharedFile& file : kSharedFiles) {
      // Only problems in the shared files are reported; problems elsewhere fall through to the
      // generic message.
      if (problem.file == file.name) {
        return fmt::format("damaged: {}: {}; the library refuses to start on it. Run 'onlinereg check' for "
                           "every problem",
                           problem.file, problem.text);
      }
    }
  }
  return fmt::format("the library refused to start (error {}); run 'onlinereg check' to look at its files",
                     loadError);
}

}  // namespace diagnose
