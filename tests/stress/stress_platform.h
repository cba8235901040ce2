#pragma once
// What the stress program does differently on each platform: loading the
// library, the shared status page, the journal, processes.

#include <cstdint>
#include <string>
#include <vector>

#include "stress.h"

namespace stress {

// The library loaded the platform's way; null when it cannot be.
void* LoadLibraryAt(const std::string& path);
void* ExportOf(void* library, const char* name);
std::string DefaultLibraryPath();

// The status page of a run folder, mapped shared; `create` makes it first.
StatusPage* MapStatusPage(const std::string& path, bool create);

// An append-only journal: each line reaches the file in one write, so a
// process killed at any moment leaves whole lines only.
class Journal {
 public:
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  bool IsOpen() const;
  void Append(const std::string& line);

 private:
  intptr_t handle_;
};

// Today's log file as a Windows path, for OpenClientRegLogFile.
std::string TodaysLogWindowsPath();

uint64_t MonotonicMicros();
void SleepMillis(int milliseconds);
bool MakeDirectory(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace stress

namespace stress {

std::string SelfPath();
std::string ToolFileName();
std::string MakeTemporaryDirectory();
uint32_t RandomSeed();
void RemoveTree(const std::string& path);
// Copies every file under `from` to `to`, keeping the folders.
bool CopyTree(const std::string& from, const std::string& to);

}  // namespace stress
