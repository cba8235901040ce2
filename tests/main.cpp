// The test program: GoogleTest's, or a child role when started as one.

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "child_roles.h"

namespace testsupport {

namespace {
std::map<std::string, ChildRole>& Roles() {
  static std::map<std::string, ChildRole> roles;
  return roles;
}
}  // namespace

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRole role) { Roles()[name] = role; }

int RunChildRole(const char* name, const std::vector<std::string>& args) {
  auto role = Roles().find(name);
  return role == Roles().end() ? 126 : role->second(args);
}

}  // namespace testsupport

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--child") == 0) {
    return testsupport::RunChildRole(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
