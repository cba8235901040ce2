#pragma once
// Backup and restore of everything the library keeps: the table, both
// maps, and the daily logs. Each file is copied while its own mutex is
// held, so no copy catches a change half made.

#include <string>
#include <vector>

#include "files.h"
#include "winapi.h"

namespace backup {

struct Outcome {
  std::vector<std::string> copied;  // the files written, as paths
  std::string error;                // "" when every file was copied
  bool busy = false;                // the error is a mutex that was not free
};

// Copies the files of `where` into `directory`, made when missing; the
// logs go into its folder RLog. Refuses a folder that holds a backup already.
Outcome Backup(const files::Locations& where, const std::string& directory, DWORD waitMs);

// What some process has open of the files of `where`, or "" when no
// process uses them: only then may they be replaced.
std::string InUse(const files::Locations& where);

// Copies a backup's files over those of `where`.
Outcome Restore(const std::string& directory, const files::Locations& where, DWORD waitMs);

}  // namespace backup
