#pragma once
// The library's units speak the Windows API under its own names. This header
// alone decides where that API comes from: the real Windows headers when the
// library is built for Windows, the POSIX stand-in everywhere else.

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>

// The Windows loader calls the library's DllMain itself; the POSIX stand-in
// has the library call it (see posix_winapi.h).
class LibraryEntryCaller {
 public:
  typedef BOOL(WINAPI* Entry)(HINSTANCE, DWORD, LPVOID);
  explicit LibraryEntryCaller(Entry) {}
};
#else
#include "posix_winapi.h"
#endif
