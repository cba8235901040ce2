// Files of the POSIX stand-in: the system directory, look-up, open with
// Windows dispositions and share modes, read, write, seek, size and times.
//
// Share modes: an open that shares both reading and writing takes a shared
// flock on its descriptor, any other share mode an exclusive one, without
// waiting. A conflicting open fails with ERROR_SHARING_VIOLATION, as Windows
// refuses an open that wants a file to itself while another handle or a
// mapping has it open. flock belongs to the open file description, so a
// mapping made from the handle keeps the file shared after the handle closes.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "standin_internal.h"

using namespace standin;

namespace standin {

struct FileHandle : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kFile;
  explicit FileHandle(int descriptor) : HandleObject(kKind), fd(descriptor) {}
  ~FileHandle() override { close(fd); }
  const int fd;
};

int FileDescriptorOf(HANDLE handle) {
  FileHandle* file = LookUp<FileHandle>(handle);
  return file != nullptr ? file->fd : -1;
}

}  // namespace standin

namespace {

struct FindHandle : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kFind;
  FindHandle() : HandleObject(kKind) {}
};

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

FILETIME FileTimeOf(int64_t seconds, int64_t nanoseconds) {
  uint64_t value = static_cast<uint64_t>(seconds * 10000000LL + nanoseconds / 100 + kEpochDifference);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

uint64_t ValueOf(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

timespec TimespecOf(const FILETIME& time) {
  int64_t since_1970 = static_cast<int64_t>(ValueOf(time)) - kEpochDifference;
  int64_t seconds = since_1970 / 10000000LL;
  int64_t rest = since_1970 % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Why a path could not be opened: a missing folder on the way is a missing
// path, as Windows tells it apart from a missing file.
DWORD MissingPathError(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat info;
  if (stat(path.substr(0, slash).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

DWORD OpenError(const std::string& path, int error_number) {
  return error_number == ENOENT ? MissingPathError(path) : ErrorFromErrno(error_number);
}

int AccessFlags(DWORD access) {
  bool reads = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool writes = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  if (reads && writes) return O_RDWR;
  return writes ? O_WRONLY : O_RDONLY;
}

// Opens for a disposition that may create: tries to create first, so that
// `created` is exact even when another process creates the file at the same
// moment.
int OpenOrCreate(const std::string& path, int flags, bool* created) {
  for (;;) {
    int fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, kOpenFileMode);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = OpenRetrying(path.c_str(), flags, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
}

bool TakeShareLock(int fd, DWORD share_mode) {
  const DWORD kSharesAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
  int operation = ((share_mode & kSharesAll) == kSharesAll) ? LOCK_SH : LOCK_EX;
  int result;
  do {
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool WriteAll(int fd, const char* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    ssize_t n = write(fd, data + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  // A Windows host always has its system directory; the stand-in makes the
  // prefix's one on first use.
  std::string directory = Prefix() + "/system32";
  MakeDirectories(directory);
  UINT length = static_cast<UINT>(directory.size());
  if (lpBuffer == nullptr || uSize <= length) return length + 1;
  memcpy(lpBuffer, directory.c_str(), length + 1);
  return length;
}

// Looks one path up. Wildcards are not expanded: the library only ever asks
// for a file by its full name.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string path = PosixPath(lpFileName);
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return Fail(OpenError(path, errno), INVALID_HANDLE_VALUE);
  }
  WIN32_FIND_DATAA& data = *lpFindFileData;
  memset(&data, 0, sizeof data);
  data.dwFileAttributes = S_ISDIR(info.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  const struct statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
  data.ftCreationTime = FileTimeOf(born.tv_sec, born.tv_nsec);
  data.ftLastAccessTime = FileTimeOf(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  data.ftLastWriteTime = FileTimeOf(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  data.nFileSizeHigh = static_cast<DWORD>(info.stx_size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(info.stx_size);
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
  return RegisterHandle(std::make_unique<FindHandle>());
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (LookUp<FindHandle>(hFindFile) == nullptr) return FALSE;
  return CloseRegisteredHandle(hFindFile) ? TRUE : FALSE;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
  if (FaultFires(Fault::kCreateFileA)) return INVALID_HANDLE_VALUE;
  if (lpFileName == nullptr || lpFileName[0] == '\0') return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  std::string path = PosixPath(lpFileName);
  int flags = AccessFlags(dwDesiredAccess);
  if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

  bool created = false;
  int fd = -1;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, kOpenFileMode);
      created = fd >= 0;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      fd = OpenOrCreate(path, flags, &created);
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = OpenRetrying(path.c_str(), flags, 0);
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  if (fd < 0) return Fail(OpenError(path, errno), INVALID_HANDLE_VALUE);
  auto handle = std::make_unique<FileHandle>(fd);

  struct stat info;
  if (fstat(fd, &info) != 0) return FailFromErrno(INVALID_HANDLE_VALUE);
  if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (created) fchmod(fd, kOpenFileMode);
  if (!TakeShareLock(fd, dwShareMode)) return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  // Truncate only once the share lock is held, never under another's mapping.
  bool truncates = dwCreationDisposition == TRUNCATE_EXISTING || (dwCreationDisposition == CREATE_ALWAYS && !created);
  if (truncates && info.st_size != 0 && ftruncate(fd, 0) != 0) return FailFromErrno(INVALID_HANDLE_VALUE);
  if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  bool opened_existing = !created && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(opened_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::move(handle));
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return FALSE;
  if (FaultFires(Fault::kWriteFile)) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (Tracing()) Trace("write " + FileNameOf(fd));
  size_t written = 0;
  bool complete = WriteAll(fd, static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite, &written);
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
  return complete ? TRUE : FailFromErrno(FALSE);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  size_t done = 0;
  while (done < nNumberOfBytesToRead) {
    ssize_t n = read(fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailFromErrno(FALSE);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return INVALID_SET_FILE_POINTER;
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  }
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                          : dwMoveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  off_t current = lseek(fd, 0, SEEK_CUR);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : lseek(fd, 0, SEEK_END);
  lseek(fd, current, SEEK_SET);
  if (base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  if (lpDistanceToMoveHigh == nullptr && base + distance > 0xFFFFFFFELL) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  off_t position = lseek(fd, base + distance, SEEK_SET);
  if (position < 0) return FailFromErrno(INVALID_SET_FILE_POINTER);
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(fd, &info) != 0) return FailFromErrno(INVALID_FILE_SIZE);
  if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(info.st_size);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return FALSE;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd, position) != 0) return FailFromErrno(FALSE);
  return TRUE;
}

// The creation time cannot be set on POSIX file systems and is left as it
// is. A time that equals the file's present one at FILETIME resolution is
// left untouched, so that passing back what FindFirstFileA gave keeps the
// finer POSIX time exactly.
BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* /*lpCreationTime*/, const FILETIME* lpLastAccessTime,
                        const FILETIME* lpLastWriteTime) {
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return FALSE;
  struct stat info;
  if (fstat(fd, &info) != 0) return FailFromErrno(FALSE);
  auto choose = [](const FILETIME* wanted, const timespec& present) {
    if (wanted == nullptr || ValueOf(*wanted) == ~0ULL) return timespec{0, UTIME_OMIT};
    if (ValueOf(*wanted) == ValueOf(FileTimeOf(present.tv_sec, present.tv_nsec))) return timespec{0, UTIME_OMIT};
    return TimespecOf(*wanted);
  };
  if (Tracing()) Trace("settime " + FileNameOf(fd));
  timespec times[2] = {choose(lpLastAccessTime, info.st_atim), choose(lpLastWriteTime, info.st_mtim)};
  if (futimens(fd, times) != 0) return FailFromErrno(FALSE);
  return TRUE;
}

// As on Windows, a file that a handle or a mapping has open cannot be
// deleted: the library opens nothing with FILE_SHARE_DELETE.
BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string path = PosixPath(lpFileName);
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (fd >= 0) {
    bool in_use = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    if (in_use) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  }
  if (unlink(path.c_str()) != 0) return Fail(OpenError(path, errno), FALSE);
  return TRUE;
}

namespace {

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (FaultFires(Fault::kRenameNoReplace)) {
    errno = EINVAL;
    return -1;
  }
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace

// Renames without replacing: a file already at the new name makes it fail.
// Some file systems refuse RENAME_NOREPLACE; there a link under the new name
// (which never replaces either) and the removal of the old name do the same.
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string from = PosixPath(lpExistingFileName);
  std::string to = PosixPath(lpNewFileName);
  int result = RenameWithoutReplacing(from, to);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    result = link(from.c_str(), to.c_str());
    if (result == 0) unlink(from.c_str());
  }
  if (result != 0) {
    return Fail(errno == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : OpenError(from, errno), FALSE);
  }
  return TRUE;
}

// With MOVEFILE_REPLACE_EXISTING the new name is swapped in at once, as
// rename does: a reader sees the old file or the new one, never neither.
// MOVEFILE_WRITE_THROUGH also makes the swap itself durable.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) return MoveFileA(lpExistingFileName, lpNewFileName);
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string from = PosixPath(lpExistingFileName);
  std::string to = PosixPath(lpNewFileName);
  if (rename(from.c_str(), to.c_str()) != 0) return Fail(OpenError(from, errno), FALSE);
  if ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0) {
    size_t slash = to.find_last_of('/');
    int folder = open(slash == std::string::npos ? "." : to.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  int fd = FileDescriptorOf(hFile);
  if (fd < 0) return FALSE;
  return fsync(fd) == 0 ? TRUE : FailFromErrno(FALSE);
}

// A drive's root always exists on Windows: here its folder is made when
// asked for, and the call fails as creating an existing folder does.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
  if (lpPathName == nullptr || lpPathName[0] == '\0') return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  std::string path = PosixPath(lpPathName);
  const char* rest = lpPathName + 2;
  bool driveRoot = isalpha(static_cast<unsigned char>(lpPathName[0])) && lpPathName[1] == ':' &&
                   (rest[0] == '\0' || ((rest[0] == '\\' || rest[0] == '/') && rest[1] == '\0'));
  if (driveRoot) {
    MakeDirectories(path);
    return Fail(ERROR_ALREADY_EXISTS, FALSE);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), kOpenDirectoryMode) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    return Fail(errno == ENOENT ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : ErrorFromErrno(errno), FALSE);
  }
  chmod(path.c_str(), kOpenDirectoryMode);
  return TRUE;
}
