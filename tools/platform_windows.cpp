// The tool on Windows: the library's files are where Windows puts them, so
// there is no prefix to choose.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "tool_platform.h"

namespace toolplatform {

void AddOptions(CLI::App&) {}

void ApplyOptions() {
  // Lines end in "\n" alone, as on every other platform, so that scripts
  // read the same output everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string NativePath(const std::string& path) { return path; }

}  // namespace toolplatform
