#pragma once
// Roles in which the test program runs again as a child process: the parent
// starts "<program> --child ROLE ARGS..." and the role's function is the
// child's whole work, its result the child's exit status.

#include <string>
#include <vector>

namespace testsupport {

using ChildRole = int (*)(const std::vector<std::string>& args);
struct ChildRoleRegistration {
  ChildRoleRegistration(const char* name, ChildRole role);
};
// The role's exit status, or 126 when there is no such role.
int RunChildRole(const char* name, const std::vector<std::string>& args);

// Starts this program as a child in `role` and waits for it; works on every
// platform the tests run on.
class SpawnedChild {
 public:
  SpawnedChild(const std::string& role, const std::vector<std::string>& args = {});
  ~SpawnedChild();
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;
  // The child's exit status (-1 when it could not be started or waited for).
  int Wait();

 private:
  struct State;
  State* state_;
};

}  // namespace testsupport

// Defines a role: int Name(const std::vector<std::string>& args).
#define CHILD_ROLE(name)                                                                             \
  static int ChildRole_##name([[maybe_unused]] const std::vector<std::string>& args);               \
  static ::testsupport::ChildRoleRegistration child_role_registration_##name(#name, ChildRole_##name); \
  static int ChildRole_##name([[maybe_unused]] const std::vector<std::string>& args)
