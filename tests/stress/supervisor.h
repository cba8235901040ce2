#pragma once
// The supervisor's options, and the command-line entry of each role.

#include <string>

#include "stress.h"

namespace stress {

struct SuperviseOptions {
  std::string runDir;
  std::string self;     // this program, which the workers run
  std::string library;  // the library the workers load
  std::string tool;     // the operator's tool, whose stat and check must agree; may be empty
  RunConfig config;
  double seconds = 30;
  bool park = false;     // park workers instead of killing them
  int killGapMs = 160;   // mean time between kills
  uint64_t minKills = 0;
  uint64_t minParks = 0;
  bool clearSystemDir = false;  // Windows: empty the system directory of the library's files first
};
int RunSupervisor(const SuperviseOptions& options);

}  // namespace stress
