// Registrations from several processes at once, each loading the library
// as a client does: per-registration p50 and p99 and the total rate.
//
//   onlinereg_register_scaling PROCESSES REGISTRATIONS_PER_PROCESS
//
// Prints one JSON object. The files live in a throw-away folder under
// BENCH_DIR (default /var/tmp, a real disk; /dev/shm shows the part that is
// not the device).

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "exports.h"

namespace {

using Clock = std::chrono::steady_clock;

// _exit skips atexit handlers and static destructors, so forked children and the parent end the
// same way; stderr is unbuffered, so the message still shows.
[[noreturn]] void Die(const char* what) {
  fprintf(stderr, "register_scaling: %s\n", what);
  _exit(2);
}

// Loops over partial writes; a write returning 0 or an error gives false.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Loops over partial reads; end of file gives false, so a child that ends before sending all its
// times makes the parent die.
bool ReadAll(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One process's registrations, each timed; the times go back through `out`.
void Register(int process, int count, int start, int out) {
  // Each child loads the library itself, after the fork, with the prefix it inherited.
  HMODULE module = LoadLibraryA("onlinereg.dll");
  if (module == nullptr) Die("the library did not load");
  auto addUser = reinterpret_cast<decltype(&AddUserByQelOnly)>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "AddUserByQelOnly")));
  if (addUser == nullptr) Die("no AddUserByQelOnly");
  char go;
  // Blocks on the shared start pipe until the parent writes; each child takes one byte, so all
  // begin together.
  if (read(start, &go, 1) != 1) Die("no start");
  std::vector<double> times;
  for (int n = 0; n < count; ++n) {
    std::string ip = "10." + std::to_string(process) + "." + std::to_string(n % 50) + ".1";
    auto begin = Clock::now();
    int32_t result = addUser(ip.c_str(), "pc", "User", 3, "C-1", "", 0, "", "", 0, 1700000000);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    if (result != 0) Die("a registration failed");
  }
  // The times go back as raw doubles, count * 8 bytes, in the order they were taken.
  if (!WriteAll(out, times.data(), times.size() * sizeof(double))) Die("no way back");
  FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PROCESSES REGISTRATIONS_PER_PROCESS\n", argv[0]);
    return 2;
  }
  int processes = atoi(argv[1]);
  int count = atoi(argv[2]);
  // atoi gives 0 for text that is not a number, so such arguments also end here with status 2.
  if (processes < 1 || count < 1) return 2;
  const char* base = getenv("BENCH_DIR");
  std::string folder = std::string(base != nullptr ? base : "/var/tmp") + "/onlinereg-scaling-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) Die("no folder under BENCH_DIR");
  // Set before any fork so every child inherits the prefix.
  setenv("ONLINEREG_PREFIX", folder.c_str(), 1);

  int start[2];
  if (pipe(start) != 0) Die("pipe");
  std::vector<int> results;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    int back[2];
    if (pipe(back) != 0) Die("pipe");
    pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      close(back[0]);
      Register(p, count, start[0], back[1]);
      _exit(0);
    }
    // Closing the parent's write end lets ReadAll see end of file when a child dies.
    close(back[1]);
    results.push_back(back[0]);
    children.push_back(child);
  }
  close(start[0]);
  usleep(300000);  // every child has loaded the library
  // The wall time runs from the start signal until the last child's times have been read.
  auto begin = Clock::now();
  // One byte per child, matching the single byte each child reads.
  std::string go(static_cast<size_t>(processes), 'g');
  if (!WriteAll(start[1], go.data(), go.size())) Die("start");
  std::vector<double> all;
  for (int fd : results) {
    std::vector<double> times(static_cast<size_t>(count));
    if (!ReadAll(fd, times.data(), times.size() * sizeof(double))) Die("a child failed");
    all.insert(all.end(), times.begin(), times.end());
  }
  double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  int failed = 0;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child counts as failed unless it exited normally with status 0.
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::sort(all.begin(), all.end());
  // Same percentile pick as the benchmarks: index floor(q * (size - 1)) over all processes' sorted
  // times.
  auto at = [&](double q) { return all[static_cast<size_t>(q * (all.size() - 1))]; };
  printf("{\"processes\": %d, \"registrations\": %zu, \"wall_s\": %.3f, \"per_second\": %.0f, \"p50_us\": %.1f, "
         "\"p99_us\": %.1f, \"failed\": %d}\n",
         processes, all.size(), wall, all.size() / wall, at(0.5), at(0.99), failed);
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) perror("rm");
  return failed == 0 ? 0 : 1;
}
