#pragma once
// Sets the registry value that names the log directory, the platform's way:
// the real registry under Wine, the stand-in's value file on Linux.

#include <string>
#include <vector>

namespace logpath {

void Set(const std::string& value);
// Removes the value, then the given folders (deepest last in the list is
// removed first), so that tests sharing one Windows installation leave
// nothing behind.
void Clear(const std::vector<std::string>& folders);

}  // namespace logpath
