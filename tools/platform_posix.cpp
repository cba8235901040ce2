// The tool on POSIX: the library lives under a prefix, chosen by --prefix,
// else ONLINEREG_PREFIX, else the library's default. The library's texts
// are single bytes of a Windows code page, which --codepage names.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "codepage.h"
#include "tool_platform.h"

namespace toolplatform {

namespace {
std::string g_prefix;
codepage::Single g_page = codepage::Single::kWindows1252;
std::string g_pageName = "cp1252";

std::string Prefix() {
  const char* configured = getenv("ONLINEREG_PREFIX");
  return configured != nullptr && *configured != '\0' ? configured : "/var/lib/onlinereg";
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string directory(path, static_cast<size_t>(length));
  return directory.substr(0, directory.rfind('/'));
}
}  // namespace

void AddOptions(CLI::App& app) {
  app.add_option("--prefix", g_prefix,
                 "Folder that holds the library's files (default: $ONLINEREG_PREFIX, else /var/lib/onlinereg)")
      ->type_name("DIR");
  app.add_option("--codepage", g_pageName,
                 "Code page of the stored texts: cp1252 (the default, as on Western Windows) or latin1")
      ->check(CLI::IsMember({"cp1252", "latin1"}, CLI::ignore_case))
      ->type_name("NAME");
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ApplyOptions(const CLI::App& app) {
  std::string page = g_pageName;
  for (char& c : page) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  g_page = page == "latin1" ? codepage::Single::kLatin1 : codepage::Single::kWindows1252;
  if (app.count("--prefix") && g_prefix.empty()) return "--prefix names no folder";
  // The library reads the variable at every call, so setting it before the
  // load moves everything it opens.
  if (!g_prefix.empty()) setenv("ONLINEREG_PREFIX", g_prefix.c_str(), 1);
  return "";
}

// The stand-in makes the prefix's folders on first use; a mistyped prefix
// would silently become a new, empty installation.
std::string MissingFolder() {
  std::string prefix = Prefix();
  if (!IsFolder(prefix)) {
    return fmt::format("the prefix {} does not exist (run 'onlinereg init' to make a new one there)", prefix);
  }
  if (!IsFolder(prefix + "/system32")) {
    return fmt::format("the system folder {}/system32 does not exist (run 'onlinereg init' to make a new one there)",
                       prefix);
  }
  return "";
}

std::string NativePath(const std::string& windowsPath) {
  // The stand-in's mapping: "X:" is the prefix's folder drive_x, a path from
  // the root of the current drive lies on drive C, backslashes are slashes.
  std::string path = windowsPath;
  std::string root;
  if (path.size() >= 2 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    root = Prefix() + "/drive_" + static_cast<char>(tolower(static_cast<unsigned char>(path[0])));
    path.erase(0, 2);
    if (!path.empty() && path[0] != '\\') path.insert(0, "/");
  } else if (!path.empty() && path[0] == '\\') {
    root = Prefix() + "/drive_c";
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return root + path;
}

std::string ToUtf8(const std::string& stored) { return codepage::ToUtf8(stored, g_page); }

bool FromUtf8(const std::string& text, std::string* stored) { return codepage::FromUtf8(text, g_page, stored); }

std::string StoredArgument(const std::string& argument) {
  std::string stored;
  return FromUtf8(argument, &stored) ? stored : argument;
}

std::string LibraryFile() { return ExecutableDirectory() + "/libonlinereg.so"; }

std::string LibrarySearch() {
  return fmt::format("libonlinereg.so beside the program ({}), then the dynamic loader's paths", ExecutableDirectory());
}

bool CanWriteFolder(const std::string& directory) { return access(NativePath(directory).c_str(), W_OK) == 0; }

}  // namespace toolplatform
