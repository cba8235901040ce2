#include <windows.h>

#include <stdexcept>

#include "guard_page.h"

GuardedMemory::GuardedMemory(size_t bytes) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  size_t page = system.dwPageSize;
  size_t usable = (bytes + page - 1) / page * page;
  length_ = usable + page;
  void* memory = VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::runtime_error("no memory for a guarded region");
  base_ = static_cast<char*>(memory);
  guard_ = base_ + usable;
  DWORD previous = 0;
  if (!VirtualProtect(guard_, page, PAGE_NOACCESS, &previous)) {
    throw std::runtime_error("cannot protect the guard page");
  }
}

GuardedMemory::~GuardedMemory() { VirtualFree(base_, 0, MEM_RELEASE); }
