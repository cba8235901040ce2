// The stand-in's registry values, folders, drive-relative paths and calendar
// conversions.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include "winapi.h"

using testsupport::TempPrefix;

namespace {

// Stores a value as a file named after the value, inside the folder prefix/registry/<key>. The key
// path uses slashes, and the file holds exactly the given bytes, NULs included.
class RegistryTest : public ::testing::Test {
 protected:
  void PutValue(const std::string& key, const std::string& name, const std::string& bytes) {
    std::string folder = prefix_.path() + "/registry/" + key;
    testsupport::MakeDirectory(folder);
    testsupport::WriteBytes(folder + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  TempPrefix prefix_;
};

// Returns 0 when stat fails. S_ISDIR(0) is then false and any masked mode comparison fails, so a
// missing path fails the test instead of crashing it.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST_F(RegistryTest, ValuesAreTheBytesOfTheirFile) {
  // The length constructor keeps all 12 bytes: "D:\logs" (7), a NUL, then "tail" (4).
  PutValue("HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar", "LogPath", std::string("D:\\logs\0tail", 12));
  HKEY key = nullptr;
  // Backslash-separated subkeys map onto the slash-separated folders that PutValue made.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QEL Network\\bar", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "LogPath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u) << "a null buffer asks for the size";
  // The type is REG_BINARY whatever the bytes hold.
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

  char data[16];
  // The 'x' fill shows later whether anything was written past the value.
  memset(data, 'x', sizeof data);
  // One byte short of the 12 needed: the call reports ERROR_MORE_DATA and sets size to the needed
  // 12.
  size = 11;
  EXPECT_EQ(RegQueryValueExA(key, "LogPath", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "LogPath", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::string(data, 12), std::string("D:\\logs\0tail", 12));
  EXPECT_EQ(data[12], 'x') << "nothing past the value";

  // Besides a name with no file, the empty name, ".." and a name containing '/' must all fail, so
  // a value name cannot reach a file outside the key's folder.
  const char* missingValues[] = {"Missing", "", "..", "a/b"};
  for (const char* name : missingValues) {
    size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_FILE_NOT_FOUND)
        << name;
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A second close of the same handle is refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "closed once";
}

// A subkey is no value, whatever its name: asking for a value of that name
// finds nothing.
TEST_F(RegistryTest, ASubkeyIsNotAValue) {
  // A folder stands where a value file named LogPath would be.
  testsupport::MakeDirectory(prefix_.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar/LogPath");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QEL Network\\bar", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  char data[16] = "unchanged";
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "LogPath", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
            ERROR_FILE_NOT_FOUND);
  // On failure the caller's buffer is left untouched.
  EXPECT_STREQ(data, "unchanged");
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeysOpenOnlyWhereTheyExist) {
  PutValue("HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar", "LogPath", "x");
  PutValue("HKEY_CURRENT_USER/Other", "LogPath", "y");
  // A trailing backslash is accepted. ".." cannot climb into another hive, '/' is not a separator,
  // a key that exists only under HKEY_CURRENT_USER is not found under HKEY_LOCAL_MACHINE, and an
  // unknown handle is refused.
  const struct {
    HKEY hive;
    const char* subKey;
    LONG result;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\QEL Network\\bar", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\QEL Network\\bar\\", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\QEL Network\\baz", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "Other", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "Other", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\..\\..\\HKEY_CURRENT_USER\\Other", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "SOFTWARE/QEL Network", ERROR_FILE_NOT_FOUND},
      {reinterpret_cast<HKEY>(uintptr_t{0x1234}), "SOFTWARE", ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Preset to a non-null value so the loop can see that every failure writes nullptr.
    HKEY key = reinterpret_cast<HKEY>(uintptr_t{1});
    EXPECT_EQ(RegOpenKeyExA(c.hive, c.subKey, 0, KEY_QUERY_VALUE, &key), c.result) << c.subKey;
    if (c.result == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      EXPECT_EQ(key, nullptr) << c.subKey;
    }
  }
  HKEY software = nullptr;
  // An opened key can itself serve as the base for a relative subkey path.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
  HKEY bar = nullptr;
  EXPECT_EQ(RegOpenKeyExA(software, "QEL Network\\bar", 0, KEY_READ, &bar), ERROR_SUCCESS) << "relative to a key";
  RegCloseKey(bar);
  RegCloseKey(software);
}

TEST_F(RegistryTest, FoldersAreMadeOneLevelAtATime) {
  // Drive D maps onto prefix/drive_d, which exists before any call is made.
  std::string drive = prefix_.path() + "/drive_d";
  EXPECT_FALSE(CreateDirectoryA("D:", nullptr)) << "a drive's root always exists";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(S_ISDIR(ModeOf(drive)));
  // Two missing levels at once fail with ERROR_PATH_NOT_FOUND, because "logs" does not exist yet.
  EXPECT_FALSE(CreateDirectoryA("D:\\logs\\rlog", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CreateDirectoryA("D:\\logs", nullptr));
  EXPECT_TRUE(CreateDirectoryA("D:\\logs\\rlog\\", nullptr)) << "a trailing backslash";
  // The mask keeps the permission and sticky bits: 01777 is rwx for all plus the sticky bit.
  EXPECT_EQ(ModeOf(drive + "/logs/rlog") & 07777, 01777u) << "open to every account, whatever the umask";
  EXPECT_FALSE(CreateDirectoryA("D:\\logs", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Both an empty path and a null path are rejected.
  EXPECT_FALSE(CreateDirectoryA("", nullptr));
  EXPECT_FALSE(CreateDirectoryA(nullptr, nullptr));
}

TEST_F(RegistryTest, PathFromTheRootOfTheCurrentDriveLiesOnDriveC) {
  // A path with a leading backslash and no drive letter resolves under prefix/drive_c.
  ASSERT_TRUE(CreateDirectoryA("\\top", nullptr)) << "drive C is there on a fresh host";
  // The root of C already exists, so creating it fails.
  EXPECT_FALSE(CreateDirectoryA("C:\\", nullptr));
  EXPECT_TRUE(S_ISDIR(ModeOf(prefix_.path() + "/drive_c/top")));
  // CREATE_NEW makes the file, and the path check below shows it lies on drive C.
  HANDLE file = CreateFileA("\\top\\f.rhg", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(testsupport::FileSize(prefix_.path() + "/drive_c/top/f.rhg"), 0);
}

// Calendar conversions: UTC exactly, local time by the zone's rule on that
// date, not on today's.
TEST(CalendarTest, UniversalAndLocalTimes) {
  // Unix seconds times 10^7, plus the 100 ns ticks from 1601 to 1970, plus 1234567 ticks (123.4567
  // ms). wMilliseconds truncates this to 123.
  const uint64_t ticks = 1268654400ULL * 10000000ULL + 116444736000000000ULL + 1234567ULL;  // 2010-03-15 12:00 UTC
  // The low 32 bits go first, then the high 32 bits.
  FILETIME file = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc;
  ASSERT_TRUE(FileTimeToSystemTime(&file, &utc));
  EXPECT_EQ(utc.wYear, 2010);
  EXPECT_EQ(utc.wMonth, 3);
  EXPECT_EQ(utc.wDay, 15);
  // SYSTEMTIME counts weekdays from Sunday = 0, so 1 is Monday.
  EXPECT_EQ(utc.wDayOfWeek, 1);
  EXPECT_EQ(utc.wHour, 12);
  EXPECT_EQ(utc.wMilliseconds, 123);

  // TZ is saved here and restored below, followed by tzset, so later tests run in the original
  // zone.
  const char* previous = getenv("TZ");
  std::string saved = previous != nullptr ? previous : "";
  // UTC−5, with daylight time (UTC−4) from the second Sunday of March to the first Sunday of
  // November. 12:00 UTC on 15 March is 08:00; 12:00 UTC in January is 07:00.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  SYSTEMTIME local;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(local.wHour, 8) << "daylight time from 14 March 2010";
  EXPECT_EQ(local.wDay, 15);
  SYSTEMTIME january = utc;
  january.wMonth = 1;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &january, &local));
  EXPECT_EQ(local.wHour, 7);
  // 03:00 UTC on 15 January is 22:00 on 14 January in UTC−5.
  january.wHour = 3;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &january, &local));
  EXPECT_EQ(local.wDay, 14) << "the local date can be the day before";
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  SYSTEMTIME bad = utc;
  // An out-of-range month is rejected, as is a null FILETIME.
  bad.wMonth = 13;
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &utc));
}
