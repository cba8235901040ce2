// Handles, last error, fault injection, paths, security descriptors and the
// sockets start-up of the POSIX stand-in.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <vector>

#include "standin_internal.h"

namespace standin {

// ---- Handles -------------------------------------------------------------------

namespace {

std::mutex& HandleTableLock() {
  static std::mutex lock;
  return lock;
}

std::map<HANDLE, std::unique_ptr<HandleObject>>& HandleTable() {
  static Immortal<std::map<HANDLE, std::unique_ptr<HandleObject>>> table;
  return table.get();
}

// Every close moves this on, so that no thread's remembered lookup outlives
// the handle it was of (a new object may come to have the closed one's
// address, and so its handle value).
std::atomic<uint64_t> g_handleGeneration{0};

// Each thread's last successful lookup. Callers look the same handle up
// again and again (a mutex's wait and release, a file's reads), and the
// table's lock and search cost several times what the work behind them does.
struct RememberedLookUp {
  HANDLE handle;
  HandleObject* object;
  uint64_t generation;
};
thread_local RememberedLookUp t_lastLookUp = {nullptr, nullptr, 0};

}  // namespace

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object) {
  HANDLE handle = object.get();
  std::lock_guard<std::mutex> guard(HandleTableLock());
  HandleTable().emplace(handle, std::move(object));
  return handle;
}

HandleObject* LookUpHandle(HANDLE handle, HandleKind kind) {
  uint64_t generation = g_handleGeneration.load(std::memory_order_acquire);
  RememberedLookUp& last = t_lastLookUp;
  if (handle != nullptr && last.handle == handle && last.generation == generation && last.object->kind == kind) {
    return last.object;
  }
  std::lock_guard<std::mutex> guard(HandleTableLock());
  auto found = HandleTable().find(handle);
  if (found == HandleTable().end() || found->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Remembered with the generation read before the search: a close in
  // between only makes the next lookup search again.
  last = {handle, found->second.get(), generation};
  return found->second.get();
}

namespace {

// A Windows process's end releases what its handles and views still hold.
// The code that holds this copy of the stand-in ends when its library is
// unloaded (or its program exits): whatever is left is released then, after
// every static object of that code is gone, since this runs last.
void ReleaseEverything() {
  ReleaseAllViews();
  std::map<HANDLE, std::unique_ptr<HandleObject>> handles;
  {
    std::lock_guard<std::mutex> guard(HandleTableLock());
    g_handleGeneration.fetch_add(1, std::memory_order_acq_rel);
    handles.swap(HandleTable());
  }
}

__attribute__((constructor(101))) void ReleaseEverythingAtTheEnd() { atexit(ReleaseEverything); }

}  // namespace

bool CloseRegisteredHandle(HANDLE handle) {
  std::unique_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> guard(HandleTableLock());
    auto found = HandleTable().find(handle);
    if (found == HandleTable().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    g_handleGeneration.fetch_add(1, std::memory_order_acq_rel);
    object = std::move(found->second);
    HandleTable().erase(found);
  }
  return true;  // the object is released here, outside the table's lock
}

// ---- Errors ----------------------------------------------------------------------

DWORD ErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

// ---- Faults ---------------------------------------------------------------------

namespace {

struct FaultPlan {
  std::atomic<bool> armed{false};
  std::atomic<unsigned> pass{0};
  std::atomic<unsigned> fail{0};
  std::atomic<uint32_t> error{0};
  std::atomic<unsigned> fired{0};
};

FaultPlan g_faults[static_cast<int>(Fault::kCount)];
thread_local DWORD t_last_fault_error = 0;

// Takes one unit from `counter` if it has any left; kForever never runs out.
bool TakeOne(std::atomic<unsigned>& counter) {
  unsigned left = counter.load();
  while (left != 0) {
    if (left == kForever) return true;
    if (counter.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

void ArmFault(Fault point, unsigned pass, unsigned fail, uint32_t error) {
  FaultPlan& plan = g_faults[static_cast<int>(point)];
  plan.armed = false;
  plan.pass = pass;
  plan.fail = fail;
  plan.error = error;
  plan.fired = 0;
  plan.armed = true;
}

void ClearFaults() {
  for (FaultPlan& plan : g_faults) {
    plan.armed = false;
    plan.pass = 0;
    plan.fail = 0;
    plan.fired = 0;
  }
}

unsigned FaultsFired(Fault point) { return g_faults[static_cast<int>(point)].fired.load(); }

bool FaultFires(Fault point) {
  FaultPlan& plan = g_faults[static_cast<int>(point)];
  if (!plan.armed.load(std::memory_order_relaxed)) return false;
  if (TakeOne(plan.pass)) return false;
  if (!TakeOne(plan.fail)) return false;
  ++plan.fired;
  t_last_fault_error = plan.error.load();
  SetLastError(t_last_fault_error);
  return true;
}

DWORD LastFaultError() { return t_last_fault_error; }

// ---- Trace ----------------------------------------------------------------------

namespace {

std::atomic<bool> g_tracing{false};

std::mutex& TraceLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& TraceEntries() {
  static Immortal<std::vector<std::string>> entries;
  return entries.get();
}

}  // namespace

void StartTrace() {
  std::lock_guard<std::mutex> guard(TraceLock());
  TraceEntries().clear();
  g_tracing.store(true);
}

std::vector<std::string> StopTrace() {
  std::lock_guard<std::mutex> guard(TraceLock());
  g_tracing.store(false);
  std::vector<std::string> entries;
  entries.swap(TraceEntries());
  return entries;
}

bool Tracing() { return g_tracing.load(std::memory_order_relaxed); }

void Trace(const std::string& entry) {
  std::lock_guard<std::mutex> guard(TraceLock());
  if (g_tracing.load()) TraceEntries().push_back(entry);
}

std::string FileNameOf(int fd) {
  char path[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return "?";
  path[length] = '\0';
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// ---- Paths ----------------------------------------------------------------------

std::string Prefix() {
  const char* configured = getenv("ONLINEREG_PREFIX");
  std::string prefix = (configured != nullptr && configured[0] != '\0') ? configured : "/var/lib/onlinereg";
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::string PosixPath(const char* windows_path) {
  std::string path = windows_path;
  std::string drive;
  if (path.size() >= 2 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    drive = Prefix() + "/drive_" + static_cast<char>(tolower(static_cast<unsigned char>(path[0])));
    path.erase(0, 2);
    if (!path.empty() && path[0] != '\\' && path[0] != '/') path.insert(0, "/");
  } else if (!path.empty() && path[0] == '\\') {
    drive = Prefix() + "/drive_c";
  }
  // Every Windows host has the root of its drive C: the stand-in's is made
  // when a path on that drive is first used. Other drives exist only once
  // something made them.
  if (!drive.empty() && drive.compare(drive.size() - 8, 8, "/drive_c") == 0) {
    struct stat info;
    if (stat(drive.c_str(), &info) != 0) MakeDirectories(drive);
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return drive + path;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), kOpenDirectoryMode) == 0) {
      chmod(part.c_str(), kOpenDirectoryMode);
    } else if (errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace standin

using namespace standin;

// ---- Last error --------------------------------------------------------------------

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD WINAPI GetLastError(void) { return t_last_error; }
void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject) { return CloseRegisteredHandle(hObject) ? TRUE : FALSE; }

// ---- Security --------------------------------------------------------------------------
// Every file and object the stand-in creates is open to every account, so the
// descriptor is checked for form only.

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  memset(descriptor, 0, sizeof *descriptor);
  descriptor->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
  constexpr WORD kDaclPresent = 0x0004;
  constexpr WORD kDaclDefaulted = 0x0008;
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (descriptor == nullptr || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  descriptor->Control = static_cast<WORD>(descriptor->Control & ~(kDaclPresent | kDaclDefaulted));
  if (bDaclPresent) descriptor->Control |= kDaclPresent;
  if (bDaclPresent && bDaclDefaulted) descriptor->Control |= kDaclDefaulted;
  descriptor->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}

// ---- Windows Sockets -------------------------------------------------------------------
// POSIX sockets need no start-up; only the version check and the record remain.

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (FaultFires(Fault::kWSAStartup)) {
    DWORD error = LastFaultError();
    return error != 0 ? static_cast<int>(error) : WSASYSNOTREADY;
  }
  if (lpWSAData == nullptr) return WSAVERNOTSUPPORTED;
  memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  if ((wVersionRequested & 0xFF) < 1) {
    lpWSAData->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  lpWSAData->wVersion = wVersionRequested;
  strcpy(lpWSAData->szDescription, "onlinereg POSIX sockets");
  strcpy(lpWSAData->szSystemStatus, "Running");
  return 0;
}
