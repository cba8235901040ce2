#include "fuzz_world.h"

#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/asan_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzworld {

namespace {

std::string& Prefix() {
  static std::string prefix;
  return prefix;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemovePrefix() {
  if (!Prefix().empty()) nftw(Prefix().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void UsePrivatePrefix() {
  if (!Prefix().empty()) return;
  // tmpfs where there is one: no device under the flushes the library makes.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  std::string pattern = base + "/onlinereg-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) Finding("no folder for the prefix");
  Prefix() = pattern;
  setenv("ONLINEREG_PREFIX", pattern.c_str(), 1);
  mkdir((pattern + "/system32").c_str(), 0777);
  atexit(RemovePrefix);
}

std::string SystemFile(const std::string& name) { return Prefix() + "/system32/" + name; }

std::string PosixPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

void PutFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ftruncate(fd, 0) != 0) Finding("cannot write the input's file");
  size_t done = 0;
  while (done < size) {
    ssize_t written = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (written <= 0) Finding("cannot write the input's file");
    done += static_cast<size_t>(written);
  }
  close(fd);
}

ViewTail::ViewTail(const void* view, size_t used) : start_(nullptr), length_(0) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t rounded = (used + page - 1) / page * page;
  start_ = static_cast<char*>(const_cast<void*>(view)) + used;
  length_ = rounded - used;
  ASAN_POISON_MEMORY_REGION(start_, length_);
}

ViewTail::~ViewTail() { ASAN_UNPOISON_MEMORY_REGION(start_, length_); }

void Finding(const char* what) {
  fprintf(stderr, "finding: %s\n", what);
  abort();
}

}  // namespace fuzzworld
