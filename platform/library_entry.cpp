// The loader protocol for a library built from the units: on POSIX nothing
// calls DllMain, so the library does it itself from its last static object,
// and tells the stand-in's LoadLibraryA, when that is the one loading it,
// whether attach succeeded.

#include <dlfcn.h>

#include "posix_winapi.h"

// Defined by a program that uses the stand-in's LoadLibraryA; absent (null)
// in a program that links or dlopens the library by itself.
extern "C" void standin_ReportLibraryAttach(BOOL attached) __attribute__((weak));

namespace {

HINSTANCE ThisLibrary() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ThisLibrary), &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

LibraryEntryCaller::LibraryEntryCaller(Entry entry) : entry_(entry), attached_(false) {
  attached_ = entry_(ThisLibrary(), DLL_PROCESS_ATTACH, nullptr) != FALSE;
  if (standin_ReportLibraryAttach != nullptr) standin_ReportLibraryAttach(attached_ ? TRUE : FALSE);
}

LibraryEntryCaller::~LibraryEntryCaller() {
  // As on Windows, a library whose attach failed is never told to detach.
  if (attached_) entry_(ThisLibrary(), DLL_PROCESS_DETACH, nullptr);
}
