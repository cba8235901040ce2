#pragma once
// What differs between the platforms the tool runs on: one source file each
// (platform_posix.cpp, platform_windows.cpp), chosen by CMake.

#include <string>

#include <CLI/CLI.hpp>

namespace toolplatform {

// Adds the options only this platform has (the prefix and the code page, on
// POSIX).
void AddOptions(CLI::App& app);
// Acts on them once the command line is parsed, before the library loads;
// what is wrong with them ("" when nothing is).
std::string ApplyOptions(const CLI::App& app);
// What is missing of the library's folders, which only a command told to
// create may have made ("" when they are there).
std::string MissingFolder();
// True when the path names a folder.
bool IsFolder(const std::string& path);

// A path named as the library names it (backslashes, drive letters), as
// this platform's own file functions and people know it.
std::string NativePath(const std::string& path);

// The library's texts are bytes of the system's ANSI code page (on POSIX the
// one --codepage names). Shown as UTF-8; every byte converts, so no text
// ever fails to print.
std::string ToUtf8(const std::string& stored);
// UTF-8 back to the code page; false when the text is no UTF-8 or holds a
// character the code page lacks.
bool FromUtf8(const std::string& text, std::string* stored);
// A command-line argument as the library is to store it: on Windows the
// arguments already come in the ANSI code page, elsewhere they are UTF-8.
std::string StoredArgument(const std::string& argument);

// The file the library is loaded from, and in words where it is looked for.
std::string LibraryFile();
std::string LibrarySearch();

// True when this process may write into the folder (to create a file there).
bool CanWriteFolder(const std::string& directory);

}  // namespace toolplatform
