#pragma once
// What every harness shares: a prefix of its own on tmpfs, the fuzzer's
// bytes put in place as a file, the unused end of a view's last page made
// unreadable for the sanitizer, and a finding reported as a crash.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzworld {

// Points ONLINEREG_PREFIX at a fresh folder on tmpfs (where the stand-in
// keeps the system directory, the kernel objects and the log), removed when
// the program ends. Call once, before anything of the library runs.
void UsePrivatePrefix();
std::string SystemFile(const std::string& name);

// A path the library built, as POSIX names it (the stand-in reads a
// backslash as a slash).
std::string PosixPath(std::string path);

// Makes the file hold exactly these bytes.
void PutFile(const std::string& path, const uint8_t* data, size_t size);

// While it lives, the bytes from `used` to the end of the view's last page
// cannot be touched without a sanitizer report: the view is that long in
// memory, but only its first `used` bytes are the file.
class ViewTail {
 public:
  ViewTail(const void* view, size_t used);
  ~ViewTail();
  ViewTail(const ViewTail&) = delete;
  ViewTail& operator=(const ViewTail&) = delete;

 private:
  char* start_;
  size_t length_;
};

// A promise broken: reported, and the input kept as a crash.
[[noreturn]] void Finding(const char* what);
inline void Require(bool holds, const char* what) {
  if (!holds) Finding(what);
}

// The text of a stored field: up to its zero or its width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}

}  // namespace fuzzworld
