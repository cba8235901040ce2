#pragma once
// What differs between the platforms the tool runs on: one source file each
// (platform_posix.cpp, platform_windows.cpp), chosen by CMake.

#include <string>

#include <CLI/CLI.hpp>

namespace toolplatform {

// Adds the options only this platform has (the prefix, on POSIX).
void AddOptions(CLI::App& app);
// Acts on them once the command line is parsed, before the library loads.
void ApplyOptions();

// A path named as the library names it (backslashes, drive letters), as
// this platform's own file functions and people know it.
std::string NativePath(const std::string& path);

}  // namespace toolplatform
