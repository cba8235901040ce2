#pragma once
// The library's units speak the Windows API under its own names. This header
// alone decides where that API comes from: the real Windows headers when the
// library is built for Windows, the POSIX stand-in everywhere else.

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include "posix_winapi.h"
#endif
