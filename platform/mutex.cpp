// Mutexes of the POSIX stand-in: a robust, recursive, process-shared pthread
// mutex in a named object. Like a Windows mutex it belongs to a thread, is
// recursive for that thread, and is handed to the next waiter as abandoned
// when its owner dies holding it. Waits are measured on the monotonic clock.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "standin_internal.h"

using namespace standin;

namespace {

struct MutexMemory {
  pthread_mutex_t mutex;
};

void InitialiseMutex(void* memory, const void* /*context*/) {
  memset(memory, 0, sizeof(MutexMemory));
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&static_cast<MutexMemory*>(memory)->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

std::mutex& StillOwnedLock() {
  static std::mutex lock;
  return lock;
}

// Mutexes whose last handle closed while a thread of this process owned
// them. Their memory stays mapped: the kernel's list of the robust mutexes
// a thread holds points into it, and is walked when that thread exits.
std::vector<std::shared_ptr<NamedObject>>& StillOwned() {
  static Immortal<std::vector<std::shared_ptr<NamedObject>>> kept;
  return kept.get();
}

struct MutexHandle : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kMutex;
  MutexHandle(std::shared_ptr<NamedObject> named, std::unique_ptr<MutexMemory> unnamed, const char* object_name)
      : HandleObject(kKind),
        named_object(std::move(named)),
        private_memory(std::move(unnamed)),
        name(object_name != nullptr ? object_name : "") {}
  ~MutexHandle() override {
    if (owned().load() <= 0) return;
    if (private_memory) {
      private_memory.release();  // deliberately kept for ever, see StillOwned
    } else if (named_object.use_count() == 1) {
      std::lock_guard<std::mutex> guard(StillOwnedLock());
      StillOwned().push_back(named_object);
    }
  }
  pthread_mutex_t* mutex() const {
    void* memory = named_object ? named_object->memory() : private_memory.get();
    return &static_cast<MutexMemory*>(memory)->mutex;
  }
  std::atomic<int>& owned() { return named_object ? named_object->owned : private_owned; }

  std::shared_ptr<NamedObject> named_object;
  std::unique_ptr<MutexMemory> private_memory;  // a mutex without a name
  std::atomic<int> private_owned{0};
  const std::string name;
};

timespec DeadlineAfter(DWORD milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES /*lpMutexAttributes*/, BOOL bInitialOwner, LPCSTR lpName) {
  if (FaultFires(Fault::kCreateMutexA)) return nullptr;
  std::shared_ptr<NamedObject> named;
  std::unique_ptr<MutexMemory> unnamed;
  bool existed = false;
  if (lpName != nullptr) {
    named = NamedObject::Open("mutex", lpName, sizeof(MutexMemory), true, InitialiseMutex, nullptr, &existed);
    if (!named) return nullptr;
  } else {
    unnamed = std::make_unique<MutexMemory>();
    InitialiseMutex(unnamed.get(), nullptr);
  }
  HANDLE handle = RegisterHandle(std::make_unique<MutexHandle>(std::move(named), std::move(unnamed), lpName));
  if (bInitialOwner && !existed) WaitForSingleObject(handle, INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  MutexHandle* handle = LookUp<MutexHandle>(hHandle);
  if (handle == nullptr) return WAIT_FAILED;
  if (FaultFires(Fault::kMutexWait)) {
    if (LastFaultError() != WAIT_TIMEOUT) return WAIT_FAILED;
    if (Tracing()) Trace("timeout " + handle->name);
    return WAIT_TIMEOUT;
  }
  pthread_mutex_t* mutex = handle->mutex();
  int result;
  if (dwMilliseconds == INFINITE) {
    result = pthread_mutex_lock(mutex);
  } else {
    // A free mutex is taken without reading the clock for a deadline.
    result = pthread_mutex_trylock(mutex);
    if (result == EBUSY && dwMilliseconds != 0) {
      timespec deadline = DeadlineAfter(dwMilliseconds);
      result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    }
  }
  switch (result) {
    case 0:
      ++handle->owned();
      if (Tracing()) Trace("wait " + handle->name);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // The owner died holding it: the caller now owns it, once, and is told
      // so that it can check what the mutex guards.
      pthread_mutex_consistent(mutex);
      ++handle->owned();
      if (Tracing()) Trace("wait " + handle->name);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      if (Tracing()) Trace("timeout " + handle->name);
      return WAIT_TIMEOUT;
    default:
      SetLastError(ErrorFromErrno(result));
      return WAIT_FAILED;
  }
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  MutexHandle* handle = LookUp<MutexHandle>(hMutex);
  if (handle == nullptr) return FALSE;
  int result = pthread_mutex_unlock(handle->mutex());
  if (result == EPERM) return Fail(ERROR_NOT_OWNER, FALSE);
  if (result != 0) return Fail(ErrorFromErrno(result), FALSE);
  --handle->owned();
  if (Tracing()) Trace("release " + handle->name);
  return TRUE;
}
