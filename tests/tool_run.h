#pragma once
// Runs the built tool, onlinereg, as an operator or a script does: as a
// process of its own, with what it prints and its exit status kept.

#include <string>
#include <vector>

namespace testsupport {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The tool beside this test program, run with `args`; it inherits the
// environment (the prefix, on POSIX).
ToolRun RunTool(const std::vector<std::string>& args);

}  // namespace testsupport
