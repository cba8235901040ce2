#pragma once
// The library's exported interface: 40 functions at ordinals 1-15 and 17-41
// (onlinereg.def fixes names and ordinals), stdcall, plain names, and the
// records they hand out. Callers' header, include/onlinereg.h, is the one
// declaration of both: the definitions in exports.cpp see it, so a change of
// a type on either side does not compile.

#include <cstddef>
#include <cstdint>

#include "onlinereg.h"
#include "winapi.h"

// The calendar record of IsUsedEx is filled as the platform's SYSTEMTIME.
static_assert(sizeof(OnlineRegSystemTime) == sizeof(SYSTEMTIME), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wYear) == offsetof(SYSTEMTIME, wYear), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wMonth) == offsetof(SYSTEMTIME, wMonth), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wDayOfWeek) == offsetof(SYSTEMTIME, wDayOfWeek), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wDay) == offsetof(SYSTEMTIME, wDay), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wHour) == offsetof(SYSTEMTIME, wHour), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wMinute) == offsetof(SYSTEMTIME, wMinute), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wSecond) == offsetof(SYSTEMTIME, wSecond), "calendar record layout");
static_assert(offsetof(OnlineRegSystemTime, wMilliseconds) == offsetof(SYSTEMTIME, wMilliseconds),
              "calendar record layout");
