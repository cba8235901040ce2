/*
 * Provides test scaffolding. TempPrefix makes a temporary directory, points ONLINEREG_PREFIX at
 * it, and on destruction deletes the tree and restores the variable's earlier value or its
 * absence. Free helpers read, write and size files, and copy 32-bit integers in and out of byte
 * vectors at given offsets. Child forks and re-runs the running binary as "--child ROLE ARGS",
 * with one pipe into its standard input and one out of its standard output. Inside the child, Tell
 * and Hear use those streams. Wait reaps the child once and caches its status for later calls and
 * for the destructor.
 */
#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Callback for nftw that deletes each entry. With FTW_DEPTH a directory is visited after its
// contents, so remove finds it empty; a nonzero return stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TempPrefix::TempPrefix() {
  // The old value is saved before it is replaced so the destructor can restore it. If mkdtemp
  // throws, the environment is still untouched, because Select runs last.
  const char* previous = getenv("ONLINEREG_PREFIX");
  had_previous_ = previous != nullptr;
  if (had_previous_) previous_ = previous;
  const char* temp = getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/onlinereg-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  Select();
}

TempPrefix::~TempPrefix() {
  // FTW_PHYS keeps symbolic links from being followed, so the walk stays inside the temporary
  // tree; 16 caps the descriptors nftw holds open.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (had_previous_) {
    setenv("ONLINEREG_PREFIX", previous_.c_str(), 1);
  } else {
    unsetenv("ONLINEREG_PREFIX");
  }
}

void TempPrefix::Select() const { setenv("ONLINEREG_PREFIX", path_.c_str(), 1); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  // A missing or unreadable file yields an empty vector, the same result as an empty file.
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(file);
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // "wb" truncates an existing file, so an empty vector leaves a zero-length file.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

void MakeDirectory(const std::string& path) {
  // The search starts at index 1 so the leading slash of an absolute path is not taken as a
  // component. Each prefix is created in turn: "/tmp/a/b" gives "/tmp", then "/tmp/a", then the
  // whole path once find returns npos. mkdir failures, such as a directory that already exists,
  // are ignored.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

off_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t value;
  // memcpy avoids an unaligned 4-byte load and uses host byte order. offset + 4 must not exceed
  // the vector's size.
  memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void PutInt(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  memcpy(bytes.data() + offset, &value, sizeof value);
}

// ---- Children --------------------------------------------------------------------

Child::Child(const std::string& role, const std::vector<std::string>& args) : reaped_(false), status_(0) {
  int down[2];
  int up[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd program. dup2 creates descriptors 0 and 1
  // without that flag, so those two survive execv.
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // argv is built before the fork so that the child only calls dup2, execv and _exit. words must
  // outlive argv, because argv points into its strings.
  std::vector<std::string> words = {"/proc/self/exe", "--child", role};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char self[4096];
  // readlink does not terminate its result, so one byte is kept free for the NUL.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) throw std::runtime_error("readlink failed");
  self[length] = '\0';
  // Flushing first leaves the child's copy of the stdio buffers empty.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(down[0], 0);
    dup2(up[1], 1);
    execv(self, argv.data());
    // Reached only when execv fails, so Wait then reports 127.
    _exit(127);
  }
  // The parent drops the child's ends. Closing to_child_ then gives the child end of input, and
  // the child's exit gives ReadLine end of output.
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

Child::~Child() {
  // A child not yet reaped is killed and reaped here, so no process outlives the object.
  if (!reaped_) {
    Kill();
    Wait();
  }
  close(to_child_);
  close(from_child_);
}

// Complete lines already buffered are returned first. Otherwise each poll waits up to `seconds`
// afresh, so the total wait can be longer. A trailing partial line at end of output is never
// returned, and an empty line looks the same as a timeout.
std::string Child::ReadLine(int seconds) {
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    pollfd ready = {from_child_, POLLIN, 0};
    if (poll(&ready, 1, seconds * 1000) <= 0) return "";
    char chunk[256];
    ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

void Child::Send(const std::string& line) {
  std::string text = line + "\n";
  if (write(to_child_, text.data(), text.size()) < 0) perror("write to child");
}

void Child::Kill() {
  // A reaped pid may already belong to another process, so it is not signalled again.
  if (!reaped_) kill(pid_, SIGKILL);
}

int Child::Wait() {
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9), for example, gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reaped_ = true;
  }
  return status_;
}

void Tell(const std::string& line) {
  printf("%s\n", line.c_str());
  // stdout to a pipe is fully buffered, so without the flush the parent's ReadLine could time out.
  fflush(stdout);
}

std::string Hear() {
  std::string line;
  int c;
  while ((c = getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  return line;
}

}  // namespace testsupport

