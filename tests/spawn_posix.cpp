#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "child_roles.h"

namespace testsupport {

struct SpawnedChild::State {
  pid_t pid = -1;
  int status = -1;
};

SpawnedChild::SpawnedChild(const std::string& role, const std::vector<std::string>& args) : state_(new State) {
  std::vector<std::string> words = {"/proc/self/exe", "--child", role};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  state_->pid = fork();
  if (state_->pid == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
}

SpawnedChild::~SpawnedChild() {
  Wait();
  delete state_;
}

int SpawnedChild::Wait() {
  if (state_->pid > 0) {
    int status = 0;
    while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    state_->pid = -1;
  }
  return state_->status;
}

}  // namespace testsupport
