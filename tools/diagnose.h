#pragma once
// Why the library cannot be had, told apart before and after the load so
// that the operator knows what to do: another process busy with a file the
// library must create or enlarge, a permission, damage, or no library at
// all. The tool looks at the files and the mutexes as any process may; it
// changes nothing.

#include <string>

#include "files.h"
#include "winapi.h"

namespace diagnose {

// The shared files the library opens at its load, with their mutexes.
struct SharedFile {
  const char* name;
  const char* mutex;
  const char* mapping;
  size_t wholeSize;
};
extern const SharedFile kSharedFiles[3];

// True when the file is there whole: the library opens it without its mutex.
bool IsWhole(const files::Locations& where, const SharedFile& file);
// True when the named mutex could be had within `waitMs` (it is released
// again at once).
bool MutexFree(const char* name, DWORD waitMs);

// A named mutex held for as long as the object lives, as the library holds
// it around a change of its file.
class HeldMutex {
 public:
  HeldMutex(const char* name, DWORD waitMs);
  ~HeldMutex();
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// Waits up to `waitMs` for the mutex of each file the library would have to
// create or enlarge; "" when every one was free, else what is busy.
std::string WaitForBusyFiles(const files::Locations& where, DWORD waitMs);

// What stopped the load, with what to do about it; `loadError` is the
// loader's error code.
std::string WhyNotLoaded(const files::Locations& where, DWORD loadError);

}  // namespace diagnose
