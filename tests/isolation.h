#pragma once
// Gives each test a system directory of its own where the platform allows:
// a fresh prefix on POSIX. Under Wine the tests share the Windows system
// directory and run one after another.

#include <memory>

class TestIsolation {
 public:
  TestIsolation();
  ~TestIsolation();
  TestIsolation(const TestIsolation&) = delete;
  TestIsolation& operator=(const TestIsolation&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
