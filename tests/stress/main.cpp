// onlinereg_stress: the kill-and-park stress program. See docs/reliability.md.
//
//   run      starts the workers on a fresh prefix, kills or parks them, then checks
//   check    checks a finished run folder again
//   selftest a short run, then damaged copies of its files, each of which the checker must catch
//   worker   one worker (started by run)

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "stress.h"
#include "stress_platform.h"
#include "supervisor.h"

using namespace stress;

namespace {

// Printed to stderr with exit code 2 when the command is missing or unknown, an option is
// malformed, or a run's numbers are out of range.
const char kUsage[] =
    "usage: onlinereg_stress run [--dir D] [--workers 8] [--pool 300] [--seconds 30] [--mode kill|park]\n"
    "                            [--seed N] [--kill-gap-ms 160] [--min-kills N] [--min-parks N]\n"
    "                            [--library PATH] [--tool PATH|none] [--keep] [--clear-system-dir]\n"
    "       onlinereg_stress check --dir D [--tool PATH]\n"
    "       onlinereg_stress selftest [--dir D] [--tool PATH] [--keep]\n";

// Options that follow the command, keyed without their "--". ok turns false when Parse meets
// something it cannot read. Number uses atof, so text that is not a number gives 0 rather than the
// fallback; for example, "--workers abc" then fails the range check in main.
struct Arguments {
  std::map<std::string, std::string> values;
  bool ok = true;
  std::string Get(const std::string& name, const std::string& fallback) const {
    auto found = values.find(name);
    return found != values.end() ? found->second : fallback;
  }
  double Number(const std::string& name, double fallback) const {
    auto found = values.find(name);
    return found != values.end() ? atof(found->second.c_str()) : fallback;
  }
  bool Has(const std::string& name) const { return values.count(name) != 0; }
};

// Starts at argv[2] because argv[1] is the command. keep and clear-system-dir are flags stored as
// "1", and every other option takes the next item as its value, even one starting with "--". A
// repeated option keeps its last value. An item without "--" stops the scan.
Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name.compare(0, 2, "--") != 0) {
      arguments.ok = false;
      break;
    }
    name = name.substr(2);
    if (name == "keep" || name == "clear-system-dir") {
      arguments.values[name] = "1";
    } else if (i + 1 < argc) {
      arguments.values[name] = argv[++i];
    } else {
      arguments.ok = false;
    }
  }
  return arguments;
}

// Keeps self through its last slash or backslash. With neither, npos+1 wraps to 0, so only name is
// returned. For example, "/opt/bin/onlinereg_stress" with "onlinereg" gives "/opt/bin/onlinereg".
std::string SiblingOf(const std::string& self, const std::string& name) {
  return self.substr(0, self.find_last_of("/\\") + 1) + name;
}

void PrintCheck(const CheckResult& result) {
  printf("calls %llu, cut %llu, used slots %d, log records %llu, violations %zu\n",
         static_cast<unsigned long long>(result.figures.calls), static_cast<unsigned long long>(result.figures.cuts),
         result.figures.usedSlots, static_cast<unsigned long long>(result.figures.logRecords),
         result.violations.size());
  for (const std::string& text : result.violations) printf("  %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  Arguments arguments = Parse(argc, argv);
  if (!arguments.ok) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string self = SelfPath();
  // The tool defaults to the file beside this program, and "--tool none" leaves an empty path for
  // the rest of main.
  std::string tool = arguments.Get("tool", SiblingOf(self, ToolFileName()));
  if (tool == "none") tool.clear();

  if (command == "worker") {
    WorkerOptions options;
    options.runDir = arguments.Get("dir", "");
    options.library = arguments.Get("library", DefaultLibraryPath());
    // A missing index stays -1 and a missing dir stays empty.
    options.index = static_cast<int>(arguments.Number("index", -1));
    options.incarnation = static_cast<uint32_t>(arguments.Number("incarnation", 0));
    return RunWorker(options);
  }
  if (command == "check") {
    std::string dir = arguments.Get("dir", "");
    std::string system = SystemDirOf(dir);
    // The log folder is RLog under the prefix's system32 folder.
    CheckResult result = CheckRun(dir, system, system + "/RLog", tool);
    PrintCheck(result);
    return result.violations.empty() ? 0 : 1;
  }
  if (command == "run" || command == "selftest") {
    bool selftest = command == "selftest";
    SuperviseOptions options;
    options.runDir = arguments.Has("dir") ? arguments.Get("dir", "") : MakeTemporaryDirectory();
    options.self = self;
    options.library = arguments.Get("library", DefaultLibraryPath());
    options.tool = tool;
    options.config.workers = static_cast<int>(arguments.Number("workers", selftest ? 4 : 8));
    options.config.pool = static_cast<int>(arguments.Number("pool", 300));
    // A missing seed is drawn at random and printed below, so the same run can be repeated with
    // --seed. Every uint32_t value fits exactly in a double.
    options.config.seed = static_cast<uint32_t>(arguments.Number("seed", static_cast<double>(RandomSeed())));
    options.seconds = arguments.Number("seconds", selftest ? 5 : 30);
    options.park = arguments.Get("mode", "kill") == "park";
    options.killGapMs = static_cast<int>(arguments.Number("kill-gap-ms", 160));
    options.minKills = static_cast<uint64_t>(arguments.Number("min-kills", 0));
    options.minParks = static_cast<uint64_t>(arguments.Number("min-parks", 0));
    options.clearSystemDir = arguments.Has("clear-system-dir");
    // Zero from unreadable numbers also fails these checks.
    if (options.config.workers < 1 || options.config.workers > kMaxWorkers || options.config.pool < 1 ||
        options.config.pool > kMaxPool || options.killGapMs < 1) {
      fputs(kUsage, stderr);
      return 2;
    }
    printf("run folder: %s (seed %u)\n", options.runDir.c_str(), options.config.seed);
    fflush(stdout);
    int status = RunSupervisor(options);
    // The self test runs only after the supervised run succeeded.
    if (status == 0 && selftest) status = RunSelfTest(options.runDir, SystemDirOf(options.runDir), tool);
    // A failed run keeps its folder so it can be looked at, or checked again with the check
    // command.
    if (status == 0 && !arguments.Has("keep")) RemoveTree(options.runDir);
    return status;
  }
  fputs(kUsage, stderr);
  return 2;
}
