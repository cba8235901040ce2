/*
 * Backs up and restores the library's shared files and daily logs. CopyAll copies the three
 * kSharedFiles entries first and then every log, each under its own named mutex, and stops at the
 * first failure. Files copied before a failure stay in place and are listed in Outcome::copied.
 * Backup will not write over anything, while Restore writes over the target's files. InUse is a
 * separate check that reports whether any process still has a shared file open.
 */
#include "backup.h"

#include <fmt/format.h>

#include "clientregfile.h"
#include "diagnose.h"
#include "tool_platform.h"

namespace backup {

namespace {

constexpr char kLogFolder[] = "RLog";

// Paths are turned into their native form before they appear in any message.
std::string Shown(const std::string& path) { return files::Shown(toolplatform::NativePath(path)); }

// Copies one file while `mutex` is held; a file that is not there is left
// out (a log's day, or a map the library has not made yet).
bool CopyHeld(const char* mutex, const std::string& from, const std::string& to, bool replace, DWORD waitMs,
              Outcome* outcome) {
  // Waits up to waitMs for the mutex; if it does not come free, `busy` tells the caller that
  // waiting longer may help.
  diagnose::HeldMutex held(mutex, waitMs);
  if (!held.held()) {
    outcome->error = fmt::format("busy: another process holds {}, which guards {}; try again, or give --wait MS",
                                 mutex, Shown(from));
    outcome->busy = true;
    return false;
  }
  std::vector<uint8_t> bytes;
  // Any read failure is treated like a missing file: nothing is written, nothing is recorded, and
  // the copy goes on.
  if (!files::ReadWhole(from, &bytes)) return true;
  if (!files::WriteWhole(to, bytes, replace)) {
    outcome->error = fmt::format("{} could not be written", Shown(to));
    return false;
  }
  outcome->copied.push_back(Shown(to));
  return true;
}

bool CopyAll(const files::Locations& from, const files::Locations& to, bool replace, DWORD waitMs, Outcome* outcome) {
  // The order is shared files first, then logs, so a busy mutex on a shared file stops the run
  // before any log is copied.
  for (const diagnose::SharedFile& file : diagnose::kSharedFiles) {
    if (!CopyHeld(file.mutex, files::Join(from.systemDirectory, file.name), files::Join(to.systemDirectory, file.name),
                  replace, waitMs, outcome)) {
      return false;
    }
  }
  // The result is ignored because a folder that already exists is fine; if it cannot be made, the
  // first log write fails and reports it.
  CreateDirectoryA(to.logDirectory.c_str(), nullptr);
  for (const std::string& name : files::LogFileNames(from.logDirectory)) {
    // Every log shares the one log mutex, which is taken and released again for each file.
    if (!CopyHeld(clientreglog::kMutexName, files::Join(from.logDirectory, name), files::Join(to.logDirectory, name),
                  replace, waitMs, outcome)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Outcome Backup(const files::Locations& where, const std::string& directory, DWORD waitMs) {
  Outcome outcome;
  // The backup mirrors the live layout: the shared files at the top and the logs in RLog.
  files::Locations copy{directory, files::Join(directory, kLogFolder)};
  CreateDirectoryA(directory.c_str(), nullptr);
  if (!toolplatform::IsFolder(directory)) {
    outcome.error = fmt::format("the folder {} could not be made", Shown(directory));
  } else if (files::FileSize(files::Join(directory, diagnose::kSharedFiles[0].name)) >= 0) {
    outcome.error = fmt::format("{} holds a backup already; name a new folder", Shown(directory));
  } else {
    // The return value is not needed, because any error is already recorded in `outcome`.
    CopyAll(where, copy, false, waitMs, &outcome);
  }
  return outcome;
}

std::string InUse(const files::Locations& where) {
  for (const diagnose::SharedFile& file : diagnose::kSharedFiles) {
    // Opening by name only works while some process still holds a handle to that mapping.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, file.mapping);
    if (mapping != nullptr) {
      CloseHandle(mapping);
      return fmt::format("it has {} open", file.mapping);
    }
    // A view keeps its file open even where the mapping's name is gone
    // with its last handle: no one may then have the file to itself.
    std::string path = files::Join(where.systemDirectory, file.name);
    // Share mode 0 asks to be the only opener; other failures, such as a missing file, do not
    // count as in use.
    HANDLE alone = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone != INVALID_HANDLE_VALUE) {
      CloseHandle(alone);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      return fmt::format("it has {} open", Shown(path));
    }
  }
  return "";
}

Outcome Restore(const std::string& directory, const files::Locations& where, DWORD waitMs) {
  Outcome outcome;
  // Restore does not call InUse itself. Files missing from the backup are skipped, so the target
  // keeps its own copy of them.
  CopyAll({directory, files::Join(directory, kLogFolder)}, where, true, waitMs, &outcome);
  return outcome;
}

}  // namespace backup
