// The tool on POSIX: the library lives under a prefix, chosen by --prefix,
// else ONLINEREG_PREFIX, else the library's default.

#include <cctype>
#include <cstdlib>

#include "tool_platform.h"

namespace toolplatform {

namespace {
std::string g_prefix;

std::string Prefix() {
  const char* configured = getenv("ONLINEREG_PREFIX");
  return configured != nullptr && *configured != '\0' ? configured : "/var/lib/onlinereg";
}
}  // namespace

void AddOptions(CLI::App& app) {
  app.add_option("--prefix", g_prefix,
                 "Folder that holds the library's files (default: $ONLINEREG_PREFIX, else /var/lib/onlinereg)")
      ->type_name("DIR");
}

void ApplyOptions() {
  // The library reads the variable at every call, so setting it before the
  // load moves everything it opens.
  if (!g_prefix.empty()) setenv("ONLINEREG_PREFIX", g_prefix.c_str(), 1);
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

}  // namespace toolplatform
