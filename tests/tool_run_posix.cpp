#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tool_run.h"

namespace testsupport {

namespace {

// An unnamed file the child writes and the parent reads back whole, so
// that neither waits on the other as with pipes.
FILE* Capture() { return tmpfile(); }

std::string ReadBack(FILE* file) {
  std::string text;
  rewind(file);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  fclose(file);
  return text;
}

}  // namespace

std::string ToolPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "onlinereg";
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunToolAt(ToolPath(), args); }

ToolRun RunToolAt(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  FILE* out = Capture();
  FILE* err = Capture();
  ToolRun run;
  if (out == nullptr || err == nullptr) return run;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadBack(out);
  run.err = ReadBack(err);
  return run;
}

}  // namespace testsupport
