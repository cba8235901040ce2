/*
 * Finds the library's folders and reads and writes its files raw through the platform's file
 * calls. Resolve fills the empty folders from the system directory and a registry value, and Join
 * builds the paths that ReadWhole, FileSize and WriteWhole take. Readers open each file with read
 * and write sharing, so a process writing it need not close it first. A replaced file is written
 * to a sibling ".new" file and moved over the old one. Daily log names are built from the local
 * date and listed in sorted order.
 */
#include "files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "clientregfile.h"
#include "tool_platform.h"
#include "winapi.h"

namespace files {

namespace {

// The registry value that chooses the log directory, its bytes taken as
// text, as the library takes them.
bool ReadLogPathValue(std::string* value) {
  // False when the key cannot be opened, whether it is absent or not readable, and Resolve then
  // falls back to the system directory.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, clientreglog::kRegistryKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  char buffer[clientreglog::kValueBufferSize + 1] = {};
  // One byte less than the buffer is offered, so the last zero byte stays and the text is
  // terminated even when the stored value has no zero of its own; a longer value makes the query
  // fail and counts as not found.
  DWORD size = clientreglog::kValueBufferSize;
  bool found = RegQueryValueExA(key, clientreglog::kRegistryValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                                &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  // The value is taken up to its first zero byte.
  if (found) *value = buffer;
  return found;
}

}  // namespace

Locations Resolve(Locations given) {
  // Each folder is filled on its own: a log directory the operator gives is kept even when the
  // system directory is looked up.
  if (given.systemDirectory.empty()) {
    char directory[MAX_PATH] = {};
    GetSystemDirectoryA(directory, MAX_PATH);
    given.systemDirectory = directory;
  }
  if (given.logDirectory.empty()) {
    std::string value;
    // The subdirectory constant is appended as it stands, with no separator added in between as
    // Join would add one.
    given.logDirectory = ReadLogPathValue(&value) ? value : given.systemDirectory + clientreglog::kSystemSubdirectory;
  }
  return given;
}

// A directory that already ends in a backslash gets a second one.
std::string Join(const std::string& directory, const std::string& name) { return directory + "\\" + name; }

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  // Sharing read and write lets the file be opened while another process holds it open for
  // writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(file, nullptr);
  bool whole = size != INVALID_FILE_SIZE;
  if (whole) {
    bytes->assign(size, 0);
    DWORD read = 0;
    // An empty file skips ReadFile, since there is nothing to read.
    whole = size == 0 || ReadFile(file, bytes->data(), size, &read, nullptr);
    // A writer may have cut the file meanwhile: keep what was there.
    bytes->resize(whole ? read : 0);
  }
  CloseHandle(file);
  return whole;
}

namespace {

// Writes the bytes to a new file at `path` and flushes them.
bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes, DWORD disposition) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool whole = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                 written == bytes.size());
  // The flush runs even after a failed write, and the result is true only when both succeed.
  whole = FlushFileBuffers(file) && whole;
  CloseHandle(file);
  return whole;
}

}  // namespace

// A file replaced is written whole beside it first and then swapped in, so
// a tool killed half-way leaves the old file or the new one, never a torn
// table that the library would go on using.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool replace) {
  // CREATE_NEW fails when the file already exists, so without `replace` nothing is ever
  // overwritten.
  if (!replace) return WriteNew(path, bytes, CREATE_NEW);
  std::string beside = path + ".new";
  if (WriteNew(beside, bytes, CREATE_ALWAYS) &&
      MoveFileExA(beside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // On any failure the sibling file is removed and the old file is left as it was.
  DeleteFileA(beside.c_str());
  return false;
}

int64_t FileSize(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD size = GetFileSize(file, nullptr);
  CloseHandle(file);
  // -1 covers both a file that will not open and a size the call cannot report.
  return size == INVALID_FILE_SIZE ? -1 : static_cast<int64_t>(size);
}

std::string Shown(const std::string& stored) { return toolplatform::ToUtf8(stored); }

// The year is padded to four digits and the month and day to two, giving the 13-character name
// that LogFileNames matches.
std::string LogFileName(int year, int month, int day) { return fmt::format("u{:04}{:02}{:02}.rhg", year, month, day); }

std::string TodaysLogFileName() {
  time_t now = time(nullptr);
  // The result of localtime is copied at once; its year counts from 1900 and its month from 0.
  struct tm local = *localtime(&now);
  return LogFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::vector<std::string> LogFileNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overloads, a missing directory yields an empty list, and an error during
  // iteration stops with the names found so far.
  for (std::filesystem::directory_iterator entry(toolplatform::NativePath(directory), error), end;
       !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    // Matches exactly 13 characters, case-sensitively: 'u', eight digits and ".rhg". The digits
    // are not checked to form a real date.
    bool daily = name.size() == 13 && name[0] == 'u' && name.compare(9, 4, ".rhg") == 0 &&
                 std::all_of(name.begin() + 1, name.begin() + 9, [](char c) { return isdigit(static_cast<unsigned char>(c)); });
    if (daily) names.push_back(name);
  }
  // All names have the same width with zero padding, so sorting them as text puts them in date
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace files
