#include <windows.h>

#include "child_roles.h"

namespace testsupport {

struct SpawnedChild::State {
  PROCESS_INFORMATION process = {};
  bool started = false;
  int status = -1;
};

SpawnedChild::SpawnedChild(const std::string& role, const std::vector<std::string>& args) : state_(new State) {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string command = std::string("\"") + program + "\" --child " + role;
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  state_->started = CreateProcessA(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &state_->process) != FALSE;
}

SpawnedChild::~SpawnedChild() {
  Wait();
  delete state_;
}

int SpawnedChild::Wait() {
  if (state_->started) {
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state_->process.hProcess, &code);
    state_->status = static_cast<int>(code);
    CloseHandle(state_->process.hProcess);
    CloseHandle(state_->process.hThread);
    state_->started = false;
  }
  return state_->status;
}

}  // namespace testsupport
