// Calendar conversions of the POSIX stand-in. The local zone is the
// process's (TZ), as Wine takes it from its host.

#include <errno.h>
#include <time.h>

#include <cstring>

#include "standin_internal.h"

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

SYSTEMTIME FromCalendar(const struct tm& calendar, WORD milliseconds) {
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(calendar.tm_year + 1900);
  out.wMonth = static_cast<WORD>(calendar.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
  out.wDay = static_cast<WORD>(calendar.tm_mday);
  out.wHour = static_cast<WORD>(calendar.tm_hour);
  out.wMinute = static_cast<WORD>(calendar.tm_min);
  out.wSecond = static_cast<WORD>(calendar.tm_sec);
  out.wMilliseconds = milliseconds;
  return out;
}

}  // namespace

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (lpFileTime == nullptr || lpSystemTime == nullptr) return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  uint64_t ticks = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
  // Windows refuses times with the top bit set; year 30828 is far enough.
  if (ticks >= 0x8000000000000000ULL) return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  int64_t since1970 = static_cast<int64_t>(ticks) - kEpochDifference;
  int64_t seconds = since1970 / kTicksPerSecond;
  int64_t rest = since1970 % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  time_t moment = static_cast<time_t>(seconds);
  struct tm calendar;
  if (gmtime_r(&moment, &calendar) == nullptr) return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *lpSystemTime = FromCalendar(calendar, static_cast<WORD>(rest / 10000));
  return TRUE;
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
  if (lpTimeZoneInformation != nullptr || lpUniversalTime == nullptr || lpLocalTime == nullptr) {
    return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const SYSTEMTIME& utc = *lpUniversalTime;
  if (utc.wMonth < 1 || utc.wMonth > 12 || utc.wDay < 1 || utc.wDay > 31 || utc.wHour > 23 || utc.wMinute > 59 ||
      utc.wSecond > 59 || utc.wMilliseconds > 999) {
    return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  struct tm calendar;
  memset(&calendar, 0, sizeof calendar);
  calendar.tm_year = utc.wYear - 1900;
  calendar.tm_mon = utc.wMonth - 1;
  calendar.tm_mday = utc.wDay;
  calendar.tm_hour = utc.wHour;
  calendar.tm_min = utc.wMinute;
  calendar.tm_sec = utc.wSecond;
  time_t moment = timegm(&calendar);
  // localtime_r need not read TZ again; the zone may have changed since.
  tzset();
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr) return standin::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *lpLocalTime = FromCalendar(local, utc.wMilliseconds);
  return TRUE;
}

errno_t _localtime32_s(struct tm* tmDest, const __time32_t* sourceTime) {
  if (tmDest == nullptr) return EINVAL;
  if (sourceTime == nullptr || *sourceTime < 0) {
    memset(tmDest, 0xFF, sizeof *tmDest);  // every field -1, as the runtime leaves it
    return EINVAL;
  }
  time_t moment = *sourceTime;
  // localtime reads TZ again at every call; localtime_r need not.
  tzset();
  return localtime_r(&moment, tmDest) != nullptr ? 0 : EINVAL;
}
