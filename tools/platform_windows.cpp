// The tool on Windows: the library's files are where Windows puts them, so
// there is no prefix to choose, and the stored texts are in the system's
// ANSI code page.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "codepage.h"
#include "tool_platform.h"

namespace toolplatform {

namespace {
std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, length);
  size_t slash = directory.rfind('\\');
  return slash == std::string::npos ? "." : directory.substr(0, slash);
}

std::wstring Wide(UINT page, const std::string& text, DWORD flags) {
  if (text.empty()) return L"";
  int length = MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return L"";
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}
}  // namespace

void AddOptions(CLI::App&) {}

std::string ApplyOptions(const CLI::App&) {
  // Lines end in "\n" alone, as on every other platform, so that scripts
  // read the same output everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The tool prints UTF-8; a console shows it as such.
  SetConsoleOutputCP(CP_UTF8);
  return "";
}

// Windows always has its system directory.
std::string MissingFolder() { return ""; }

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string NativePath(const std::string& path) { return path; }

std::string ToUtf8(const std::string& stored) {
  if (GetACP() == CP_UTF8) return codepage::IsUtf8(stored) ? stored : codepage::ToUtf8(stored, codepage::Single::kWindows1252);
  std::wstring wide = Wide(CP_ACP, stored, 0);
  if (wide.empty()) return codepage::ToUtf8(stored, codepage::Single::kWindows1252);
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
  }
  return text;
}

bool FromUtf8(const std::string& text, std::string* stored) {
  if (!codepage::IsUtf8(text)) return false;
  if (GetACP() == CP_UTF8 || text.empty()) {
    *stored = text;
    return true;
  }
  std::wstring wide = Wide(CP_UTF8, text, MB_ERR_INVALID_CHARS);
  if (wide.empty()) return false;
  BOOL lossy = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, &lossy);
  if (length <= 0 || lossy) return false;
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &bytes[0], length,
                      nullptr, &lossy);
  if (lossy) return false;
  *stored = bytes;
  return true;
}

std::string StoredArgument(const std::string& argument) { return argument; }

std::string LibraryFile() { return ProgramDirectory() + "\\onlinereg.dll"; }

std::string LibrarySearch() {
  return "onlinereg.dll beside the program (" + ProgramDirectory() + "), then the system's DLL search path";
}

bool CanWriteFolder(const std::string& directory) {
  // Asking is the one sure test of an ACL: make a file and take it away.
  std::string probe = directory + "\\onlinereg-write-probe.tmp";
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
  CloseHandle(file);
  return true;
}

}  // namespace toolplatform
