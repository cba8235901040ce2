#include <windows.h>

#include "tool_run.h"

namespace testsupport {

namespace {

// One argument as the C runtime splits a command line: quoted, with
// quotes and the backslashes before them escaped.
std::string Quote(const std::string& arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

// A temporary file the child writes through an inherited handle.
HANDLE Capture(std::string* path) {
  char directory[MAX_PATH];
  char name[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  GetTempFileNameA(directory, "tool", 0, name);
  *path = name;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string ReadBack(HANDLE file, const std::string& path) {
  std::string text(GetFileSize(file, nullptr), '\0');
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  DWORD read = 0;
  if (!text.empty()) ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  text.resize(read);
  CloseHandle(file);
  DeleteFileA(path.c_str());
  return text;
}

}  // namespace

std::string ToolPath() {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string tool = program;
  return tool.substr(0, tool.rfind('\\') + 1) + "onlinereg.exe";
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunToolAt(ToolPath(), args); }

ToolRun RunToolAt(const std::string& tool, const std::vector<std::string>& args) {
  std::string command = Quote(tool);
  for (const std::string& arg : args) command += " " + Quote(arg);

  std::string outPath, errPath;
  HANDLE out = Capture(&outPath);
  HANDLE err = Capture(&errPath);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  ToolRun run;
  if (CreateProcessA(tool.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  run.out = ReadBack(out, outPath);
  run.err = ReadBack(err, errPath);
  return run;
}

}  // namespace testsupport
