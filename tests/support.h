#pragma once
// Test support: a throw-away prefix per test, file helpers, and child
// processes that re-run this test binary in a named role.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_roles.h"

namespace testsupport {

// Makes a fresh prefix under the temporary directory and points
// ONLINEREG_PREFIX at it for the life of the object; removes it afterwards.
class TempPrefix {
 public:
  TempPrefix();
  ~TempPrefix();
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;
  const std::string& path() const { return path_; }
  std::string SystemFile(const std::string& name) const { return path_ + "/system32/" + name; }
  std::string TablePath() const { return SystemFile("paramset_service.sys"); }
  // Makes this prefix the current one again (after a test moved it).
  void Select() const;

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void MakeDirectory(const std::string& path);
off_t FileSize(const std::string& path);  // -1 when missing

// A little-endian 32-bit integer of a file's bytes, read or written.
int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset);
void PutInt(std::vector<uint8_t>& bytes, size_t offset, int32_t value);

// A child process running this binary with "--child ROLE ARGS...". It reads
// lines from its standard input and writes lines to its standard output.
class Child {
 public:
  Child(const std::string& role, const std::vector<std::string>& args = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child wrote, or "" when it closed its output or wrote
  // nothing for `seconds`.
  std::string ReadLine(int seconds = 30);
  void Send(const std::string& line);
  void Kill();
  // The child's exit status, or 128 + signal when a signal ended it.
  int Wait();

 private:
  pid_t pid_;
  int to_child_;
  int from_child_;
  std::string buffered_;
  bool reaped_;
  int status_;
};

// Inside a child role: talking to the parent.
void Tell(const std::string& line);
std::string Hear();  // "" at end of input

}  // namespace testsupport

