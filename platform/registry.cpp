// The read-only registry of the POSIX stand-in: a key is a folder under
// $ONLINEREG_PREFIX/registry/<hive>, a value a file in it holding the
// value's bytes.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "standin_internal.h"

using namespace standin;

namespace {

struct KeyHandle : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kKey;
  explicit KeyHandle(std::string p) : HandleObject(kKind), path(std::move(p)) {}
  const std::string path;
};

const char* HiveName(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (hKey == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  return nullptr;
}

// The folder of an open or predefined key; empty when the handle is neither.
std::string KeyFolder(HKEY hKey) {
  if (const char* hive = HiveName(hKey)) return Prefix() + "/registry/" + hive;
  KeyHandle* key = LookUp<KeyHandle>(static_cast<HANDLE>(hKey));
  return key != nullptr ? key->path : std::string();
}

// Appends the names of `relative` (separated by backslashes) to `folder`.
// A name of "." or "..", or one holding a slash, would lead out of the key
// or name no key: false.
bool AppendNames(std::string* folder, const char* relative) {
  std::string name;
  for (const char* c = relative;; ++c) {
    if (*c == '\\' || *c == '\0') {
      if (name == "." || name == "..") return false;
      if (!name.empty()) *folder += "/" + name;
      name.clear();
      if (*c == '\0') return true;
    } else if (*c == '/') {
      return false;
    } else {
      name += *c;
    }
  }
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string folder = KeyFolder(hKey);
  if (folder.empty()) return ERROR_INVALID_HANDLE;
  if (lpSubKey != nullptr && !AppendNames(&folder, lpSubKey)) return ERROR_FILE_NOT_FOUND;
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_FILE_NOT_FOUND;
  *phkResult = static_cast<HKEY>(RegisterHandle(std::make_unique<KeyHandle>(folder)));
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  std::string folder = KeyFolder(hKey);
  if (folder.empty()) return ERROR_INVALID_HANDLE;
  std::string name = lpValueName != nullptr ? lpValueName : "";
  // The unnamed default value and names that are no file name are not kept.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return ERROR_FILE_NOT_FOUND;
  int fd = OpenRetrying((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return ERROR_FILE_NOT_FOUND;
  // A subkey of that name is a folder, and a key is no value.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  std::vector<BYTE> bytes;
  BYTE chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  if (lpType != nullptr) *lpType = REG_BINARY;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  DWORD room = *lpcbData;
  *lpcbData = static_cast<DWORD>(bytes.size());
  if (lpData == nullptr) return ERROR_SUCCESS;
  if (bytes.size() > room) return ERROR_MORE_DATA;
  if (!bytes.empty()) memcpy(lpData, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  if (HiveName(hKey) != nullptr) return ERROR_SUCCESS;
  if (LookUp<KeyHandle>(static_cast<HANDLE>(hKey)) == nullptr) return ERROR_INVALID_HANDLE;
  CloseRegisteredHandle(static_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}
