// Named kernel objects of the POSIX stand-in (see standin_internal.h).
//
// Byte 0 of an object's file is the holder lock: every process that holds
// the object keeps a shared OFD lock on it. Byte 1 is the guard: an opener
// takes it exclusively while it checks for holders and, finding none,
// initialises the object. OFD locks are dropped by the kernel when their last
// descriptor closes, also when a process is killed, so an object whose every
// holder died is initialised afresh by the next opener, and an opener that
// dies half-way leaves nothing locked.

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "standin_internal.h"

namespace standin {

namespace {

constexpr off_t kHolderByte = 0;
constexpr off_t kGuardByte = 1;

bool SetLock(int fd, short type, off_t byte, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Openers hold the guard only while they check and initialise, so a wait
// longer than this means a stopped opener: give up rather than hang.
bool TakeGuard(int fd) {
  for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
    if (SetLock(fd, F_WRLCK, kGuardByte, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    usleep(1000);
  }
  return false;
}

// True when some other open file description holds the holder byte.
bool HasHolder(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kHolderByte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// Object names may hold any character but the path separator matters here:
// everything outside a safe set is written as %XX, so distinct names never
// share a file and no name leaves its folder.
std::string EscapedName(const char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    bool safe = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                *c == '-' || (*c == '.' && c != reinterpret_cast<const unsigned char*>(name));
    if (safe) {
      escaped += static_cast<char>(*c);
    } else {
      escaped += '%';
      escaped += kHex[*c >> 4];
      escaped += kHex[*c & 15];
    }
  }
  return escaped;
}

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// One object per name in a process, shared by all its handles: two mappings
// of one robust mutex in one process would confuse the kernel's list of held
// robust mutexes.
std::map<std::string, std::weak_ptr<NamedObject>>& Registry() {
  static Immortal<std::map<std::string, std::weak_ptr<NamedObject>>> registry;
  return registry.get();
}

}  // namespace

std::shared_ptr<NamedObject> NamedObject::Open(const char* kind, const char* name, size_t size, bool create,
                                               Initialiser initialise, const void* context, bool* existed) {
  *existed = false;
  if (name == nullptr || name[0] == '\0') return Fail(ERROR_INVALID_PARAMETER, nullptr);
  std::string folder = Prefix() + "/kernel/" + kind;
  std::string key = folder + "/" + EscapedName(name);

  std::lock_guard<std::mutex> registry_guard(RegistryLock());
  auto known = Registry().find(key);
  if (known != Registry().end()) {
    if (std::shared_ptr<NamedObject> object = known->second.lock()) {
      *existed = true;
      return object;
    }
    Registry().erase(known);
  }

  if (create && !MakeDirectories(folder)) return FailFromErrno(nullptr);
  int fd = -1;
  // The folder is shared by every account: links are not followed, only a
  // regular file is used, and a file replaced while this opener waited for
  // the guard is opened afresh.
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == 10) return Fail(ERROR_SHARING_VIOLATION, nullptr);
    bool created = false;
    if (create) {
      fd = OpenRetrying(key.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kOpenFileMode);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) return FailFromErrno(nullptr);
    }
    if (fd < 0) fd = OpenRetrying(key.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ENOENT && create) continue;
    if (fd < 0) return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno), nullptr);
    if (created) fchmod(fd, kOpenFileMode);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return Fail(ERROR_ACCESS_DENIED, nullptr);
    }
    if (!TakeGuard(fd)) {
      close(fd);
      return Fail(ERROR_SHARING_VIOLATION, nullptr);
    }
    struct stat named;
    if (lstat(key.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      close(fd);
      fd = -1;
    }
  }

  auto give_up = [fd](DWORD error) -> std::shared_ptr<NamedObject> {
    close(fd);  // also drops the guard
    return Fail(error, nullptr);
  };
  bool held = HasHolder(fd);
  if (!held && !create) return give_up(ERROR_FILE_NOT_FOUND);
  if (!held) {
    // Nobody holds it: whatever the file holds is left from processes that
    // are gone (a reboot, a copied prefix, every holder killed).
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return give_up(ErrorFromErrno(errno));
  } else {
    struct stat info;
    if (fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) < size) return give_up(ERROR_INVALID_HANDLE);
  }
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return give_up(ErrorFromErrno(errno));
  if (!held && initialise != nullptr) initialise(memory, context);
  if (!SetLock(fd, F_RDLCK, kHolderByte, false)) {
    DWORD error = ErrorFromErrno(errno);
    munmap(memory, size);
    return give_up(error);
  }
  SetLock(fd, F_UNLCK, kGuardByte, false);

  std::shared_ptr<NamedObject> object(new NamedObject(key, fd, memory, size));
  Registry()[key] = object;
  *existed = held;
  return object;
}

NamedObject::~NamedObject() {
  {
    std::lock_guard<std::mutex> registry_guard(RegistryLock());
    auto entry = Registry().find(key_);
    if (entry != Registry().end() && entry->second.expired()) Registry().erase(entry);
  }
  munmap(memory_, size_);
  close(fd_);  // drops the holder lock
}

}  // namespace standin
