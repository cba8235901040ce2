#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "guard_page.h"

GuardedMemory::GuardedMemory(size_t bytes) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t usable = (bytes + page - 1) / page * page;
  length_ = usable + page;
  void* memory = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("no memory for a guarded region");
  base_ = static_cast<char*>(memory);
  guard_ = base_ + usable;
  if (mprotect(guard_, page, PROT_NONE) != 0) throw std::runtime_error("cannot protect the guard page");
}

GuardedMemory::~GuardedMemory() { munmap(base_, length_); }
