#pragma once
// Memory that ends at a page no one may touch: a text or a buffer placed
// right before it shows any read or write past its end as a fault, on Linux
// and under Wine alike.

#include <cstddef>
#include <cstring>
#include <string>

class GuardedMemory {
 public:
  // Room for `bytes` readable and writable bytes, followed by a page that
  // cannot be read or written.
  explicit GuardedMemory(size_t bytes);
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  // The last `bytes` usable bytes, ending right at the guard page.
  char* End(size_t bytes) const { return guard_ - bytes; }
  // The text with its terminating zero as the last readable byte.
  const char* Place(const std::string& text) const {
    char* start = End(text.size() + 1);
    memcpy(start, text.c_str(), text.size() + 1);
    return start;
  }
  // An address inside the guard page, for an argument that is never read.
  const char* Unreadable() const { return guard_; }

 private:
  char* base_;
  size_t length_;
  char* guard_;
};
