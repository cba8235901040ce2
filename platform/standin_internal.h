#pragma once
// Shared plumbing of the POSIX stand-in: handles, error codes, paths under
// the prefix, and the named kernel objects that mutexes and mappings rest on.
// Nothing outside platform/ includes this.

#include <sys/types.h>

#include <cerrno>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "posix_winapi.h"
#include "standin_testing.h"

namespace standin {

// A process-wide registry that is never destroyed: objects destroyed late,
// when the library holding the stand-in unloads, can still use it. Emptied
// by then, it leaves nothing behind on the heap.
template <class T>
class Immortal {
 public:
  Immortal() { new (storage_) T(); }
  T& get() { return *reinterpret_cast<T*>(storage_); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// ---- Handles -------------------------------------------------------------------

enum class HandleKind { kFile, kFind, kMutex, kSection, kKey };

// Every handle the stand-in gives out points at one of these. The set of live
// handles is kept so that a stale or foreign handle is refused rather than
// followed.
struct HandleObject {
  explicit HandleObject(HandleKind k) : kind(k) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  const HandleKind kind;
};

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);
// The live object behind `handle` when it is of `kind`; null (and
// ERROR_INVALID_HANDLE) otherwise. The caller must not close the handle
// while it uses the object.
HandleObject* LookUpHandle(HANDLE handle, HandleKind kind);
bool CloseRegisteredHandle(HANDLE handle);

template <class T>
T* LookUp(HANDLE handle) {
  return static_cast<T*>(LookUpHandle(handle, T::kKind));
}

// Unmaps every view still mapped.
void ReleaseAllViews();

// The descriptor behind a file handle, or -1 (and ERROR_INVALID_HANDLE).
int FileDescriptorOf(HANDLE handle);

// ---- Errors ----------------------------------------------------------------------

DWORD ErrorFromErrno(int error_number);
// Sets the thread's last error from errno and returns `result`.
template <class R>
R FailFromErrno(R result) {
  SetLastError(ErrorFromErrno(errno));
  return result;
}
template <class R>
R Fail(DWORD error, R result) {
  SetLastError(error);
  return result;
}

// Adds to the test trace when one is running (cheap when none is).
bool Tracing();
void Trace(const std::string& entry);
// The name of the file open on `fd`, without its folder, for the trace.
std::string FileNameOf(int fd);

// True when an armed fault says this call fails; sets the last error then.
bool FaultFires(Fault point);
// The error an armed fault carries, for points that report through a result.
DWORD LastFaultError();

// ---- Paths and descriptors -----------------------------------------------------------

std::string Prefix();
// A Windows path as the stand-in stores it: backslashes become slashes, a
// drive letter "X:" becomes the folder "drive_x" of the prefix, and a path
// that starts with a backslash (the root of the current drive) lies on
// drive C. A path that starts with a slash is already a POSIX one.
std::string PosixPath(const char* windows_path);
// Creates `path` and every missing folder above it, open to every account.
bool MakeDirectories(const std::string& path);
// open(2) with close-on-exec, retried on EINTR.
int OpenRetrying(const char* path, int flags, mode_t mode);
// Files and folders the stand-in creates are open to every account, as a
// null DACL makes them on Windows; the umask does not narrow them. Folders
// are sticky, as /tmp is: every account may create in them, but only a
// file's owner may remove or replace it.
constexpr mode_t kOpenFileMode = 0666;
constexpr mode_t kOpenDirectoryMode = 01777;

// ---- Named kernel objects ---------------------------------------------------------------
//
// A named object is a small file under $PREFIX/kernel/<kind>/<escaped name>,
// mapped into every process that holds it. Each holding process keeps a
// shared OFD lock on its first byte; the object exists exactly while someone
// holds that lock, so it dies with its last holder, as a Windows kernel object
// does, even when that holder is killed. Whoever opens it while nobody holds
// it initialises it afresh. A second byte serves as the guard under which
// openers check and initialise, so processes starting together never race.

class NamedObject {
 public:
  using Initialiser = void (*)(void* memory, const void* context);

  // Opens the object `name` of `kind` ("mutex", "section"), creating and
  // initialising it when no process holds it and `create` is set. One object
  // per name is shared by all handles of a process. `existed` tells whether a
  // holder was there before. Null with the last error set on failure.
  static std::shared_ptr<NamedObject> Open(const char* kind, const char* name, size_t size, bool create,
                                           Initialiser initialise, const void* context, bool* existed);
  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  void* memory() const { return memory_; }
  // How many acquisitions threads of this process hold on the mutex that
  // lives in this object, so that its memory outlives its last handle
  // while one is owned.
  std::atomic<int> owned{0};

 private:
  NamedObject(std::string key, int fd, void* memory, size_t size)
      : key_(std::move(key)), fd_(fd), memory_(memory), size_(size) {}
  std::string key_;
  int fd_;
  void* memory_;
  size_t size_;
};

}  // namespace standin
