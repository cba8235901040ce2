// File mappings of the POSIX stand-in.
//
// A section is a file and a size. A named section is published as a named
// object holding the file's path and the section's size, so another process
// of the prefix finds it by name and maps the same file: two MAP_SHARED views
// of one file see each other's stores at once, as two views of one Windows
// section do. The section lives while a handle or a view of it exists in any
// process, and each holder keeps the file shared (see files.cpp), so nobody
// can take the file to itself to shrink or rewrite it meanwhile.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "standin_internal.h"

using namespace standin;

namespace {

struct SectionRecord {
  uint64_t size;
  uint64_t device;  // which file, beyond its path: a file put in its place
  uint64_t inode;   // under the same name is not the section's file
  char path[PATH_MAX];
};

void InitialiseSection(void* memory, const void* context) {
  memcpy(memory, context, sizeof(SectionRecord));
}

struct Section {
  Section(int descriptor, uint64_t bytes, std::shared_ptr<NamedObject> named)
      : fd(descriptor), size(bytes), name(std::move(named)) {}
  ~Section() { close(fd); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  const int fd;
  const uint64_t size;
  const std::shared_ptr<NamedObject> name;
};

struct SectionHandle : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kSection;
  SectionHandle(std::shared_ptr<Section> s, bool may_write)
      : HandleObject(kKind), section(std::move(s)), writable(may_write) {}
  const std::shared_ptr<Section> section;
  const bool writable;
};

struct View {
  size_t length;
  uint64_t file_offset;
  std::shared_ptr<Section> section;
};

std::mutex& ViewsLock() {
  static std::mutex lock;
  return lock;
}

std::map<uintptr_t, View>& Views() {
  static Immortal<std::map<uintptr_t, View>> views;
  return views.get();
}

// The view that contains `address`, or Views().end(). Call with ViewsLock held.
std::map<uintptr_t, View>::iterator ViewContaining(const void* address) {
  auto address_value = reinterpret_cast<uintptr_t>(address);
  auto after = Views().upper_bound(address_value);
  if (after == Views().begin()) return Views().end();
  auto view = std::prev(after);
  return address_value < view->first + view->second.length ? view : Views().end();
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Opens the file of a section that another process published: the same
// file, not merely one under the same name.
int OpenPublishedFile(const SectionRecord& record, bool writable) {
  int fd = OpenRetrying(record.path, writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return FailFromErrno(-1);
  struct stat info;
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_dev) != record.device ||
      static_cast<uint64_t>(info.st_ino) != record.inode) {
    close(fd);
    return Fail(ERROR_FILE_INVALID, -1);
  }
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return Fail(ERROR_SHARING_VIOLATION, -1);
  }
  return fd;
}

bool PathOfDescriptor(int fd, char (&path)[PATH_MAX]) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return true;
}

}  // namespace

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES /*lpFileMappingAttributes*/, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (FaultFires(Fault::kCreateFileMappingA)) return nullptr;
  if (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY) return Fail(ERROR_INVALID_PARAMETER, nullptr);
  bool writable = flProtect == PAGE_READWRITE;
  int file_fd = FileDescriptorOf(hFile);  // memory-backed sections are not needed here
  if (file_fd < 0) return nullptr;

  struct stat info;
  if (fstat(file_fd, &info) != 0) return FailFromErrno(nullptr);
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0) {
    if (info.st_size == 0) return Fail(ERROR_FILE_INVALID, nullptr);
    size = static_cast<uint64_t>(info.st_size);
  } else if (size > static_cast<uint64_t>(info.st_size)) {
    // Windows grows the file to the section's size.
    if (!writable) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (ftruncate(file_fd, static_cast<off_t>(size)) != 0) return FailFromErrno(nullptr);
  }

  SectionRecord record = {};
  record.size = size;
  record.device = static_cast<uint64_t>(info.st_dev);
  record.inode = static_cast<uint64_t>(info.st_ino);
  if (!PathOfDescriptor(file_fd, record.path)) return FailFromErrno(nullptr);

  std::shared_ptr<NamedObject> named;
  bool existed = false;
  if (lpName != nullptr) {
    named = NamedObject::Open("section", lpName, sizeof record, true, InitialiseSection, &record, &existed);
    if (!named) return nullptr;
  }
  int fd;
  if (existed) {
    // The name belongs to a section another handle made: that one is opened,
    // and the file handle given here is not used.
    memcpy(&record, named->memory(), sizeof record);
    record.path[sizeof record.path - 1] = '\0';
    fd = OpenPublishedFile(record, writable);
  } else {
    fd = fcntl(file_fd, F_DUPFD_CLOEXEC, 0);  // the same open file: it keeps the share lock
    if (fd < 0) SetLastError(ErrorFromErrno(errno));
  }
  if (fd < 0) return nullptr;
  auto section = std::make_shared<Section>(fd, record.size, std::move(named));
  HANDLE handle = RegisterHandle(std::make_unique<SectionHandle>(std::move(section), writable));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, LPCSTR lpName) {
  bool existed = false;
  std::shared_ptr<NamedObject> named =
      NamedObject::Open("section", lpName, sizeof(SectionRecord), false, nullptr, nullptr, &existed);
  if (!named) return nullptr;
  SectionRecord record;
  memcpy(&record, named->memory(), sizeof record);
  record.path[sizeof record.path - 1] = '\0';
  bool writable = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  int fd = OpenPublishedFile(record, writable);
  if (fd < 0) return nullptr;
  auto section = std::make_shared<Section>(fd, record.size, std::move(named));
  return RegisterHandle(std::make_unique<SectionHandle>(std::move(section), writable));
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  if (FaultFires(Fault::kMapViewOfFile)) return nullptr;
  SectionHandle* handle = LookUp<SectionHandle>(hFileMappingObject);
  if (handle == nullptr) return nullptr;
  constexpr uint64_t kAllocationGranularity = 65536;
  uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  uint64_t size = handle->section->size;
  if (offset % kAllocationGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT, nullptr);
  if (offset >= size) return Fail(ERROR_ACCESS_DENIED, nullptr);
  uint64_t length = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap : size - offset;
  if (length > size - offset) return Fail(ERROR_ACCESS_DENIED, nullptr);
  bool writes = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (writes && !handle->writable) return Fail(ERROR_ACCESS_DENIED, nullptr);

  void* address = mmap(nullptr, length, writes ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                       handle->section->fd, static_cast<off_t>(offset));
  if (address == MAP_FAILED) return FailFromErrno(nullptr);
  std::lock_guard<std::mutex> guard(ViewsLock());
  Views()[reinterpret_cast<uintptr_t>(address)] = View{static_cast<size_t>(length), offset, handle->section};
  return address;
}

// Writes the view's dirty pages to the file and waits for those writes, like
// Windows; neither the file's metadata nor the disk's own cache is flushed.
BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  uintptr_t start;
  uintptr_t end;
  uint64_t file_offset;
  std::shared_ptr<Section> section;
  {
    std::lock_guard<std::mutex> guard(ViewsLock());
    auto view = ViewContaining(lpBaseAddress);
    if (view == Views().end()) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    uintptr_t view_end = view->first + view->second.length;
    uintptr_t asked = reinterpret_cast<uintptr_t>(lpBaseAddress);
    start = asked - asked % PageSize();
    if (start < view->first) start = view->first;
    end = (dwNumberOfBytesToFlush == 0 || dwNumberOfBytesToFlush > view_end - asked) ? view_end
                                                                                      : asked + dwNumberOfBytesToFlush;
    file_offset = view->second.file_offset + (start - view->first);
    section = view->second.section;
  }
  if (Tracing()) Trace("flush " + FileNameOf(section->fd));
  int result;
  do {
    result = sync_file_range(section->fd, static_cast<off64_t>(file_offset), static_cast<off64_t>(end - start),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? TRUE : FailFromErrno(FALSE);
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View view;
  {
    std::lock_guard<std::mutex> guard(ViewsLock());
    auto found = Views().find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (found == Views().end()) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    view = std::move(found->second);
    Views().erase(found);
  }
  munmap(const_cast<void*>(lpBaseAddress), view.length);
  return TRUE;
}

// Answers for the stand-in's own views only, which is all the library asks
// about; the region is the view rounded up to whole pages, as on Windows.
SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(ViewsLock());
  auto view = ViewContaining(lpAddress);
  if (view == Views().end()) return Fail(ERROR_INVALID_PARAMETER, 0);
  uintptr_t page = reinterpret_cast<uintptr_t>(lpAddress) - reinterpret_cast<uintptr_t>(lpAddress) % PageSize();
  size_t rounded = (view->second.length + PageSize() - 1) / PageSize() * PageSize();
  memset(lpBuffer, 0, sizeof *lpBuffer);
  lpBuffer->BaseAddress = reinterpret_cast<PVOID>(page);
  lpBuffer->AllocationBase = reinterpret_cast<PVOID>(view->first);
  lpBuffer->AllocationProtect = PAGE_READWRITE;
  lpBuffer->RegionSize = view->first + rounded - page;
  lpBuffer->State = MEM_COMMIT;
  lpBuffer->Protect = PAGE_READWRITE;
  lpBuffer->Type = MEM_MAPPED;
  return sizeof *lpBuffer;
}

namespace standin {

void ReleaseAllViews() {
  std::map<uintptr_t, View> views;
  {
    std::lock_guard<std::mutex> guard(ViewsLock());
    views.swap(Views());
  }
  for (auto& view : views) munmap(reinterpret_cast<void*>(view.first), view.second.length);
}

}  // namespace standin
