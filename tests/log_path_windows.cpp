#include <windows.h>

#include "log_path.h"

namespace logpath {

namespace {
constexpr char kKey[] = "SOFTWARE\\QEL Network\\bar";
}

void Set(const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != 0) return;
  RegSetValueExA(key, "LogPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

void Clear(const std::vector<std::string>& folders) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) == 0) {
    RegDeleteValueA(key, "LogPath");
    RegCloseKey(key);
  }
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) RemoveDirectoryA(folder->c_str());
}

}  // namespace logpath
