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
// The same, with the tool's program file wherever it lies.
ToolRun RunToolAt(const std::string& program, const std::vector<std::string>& args);
// The path of the tool beside this test program.
std::string ToolPath();

}  // namespace testsupport
