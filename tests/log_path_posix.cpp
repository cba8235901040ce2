#include <unistd.h>

#include <cstdlib>

#include "log_path.h"
#include "support.h"

namespace logpath {

namespace {
std::string KeyFolder() {
  return std::string(getenv("ONLINEREG_PREFIX")) + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar";
}
}  // namespace

void Set(const std::string& value) {
  testsupport::MakeDirectory(KeyFolder());
  testsupport::WriteBytes(KeyFolder() + "/LogPath", std::vector<uint8_t>(value.begin(), value.end()));
}

// The test's own prefix goes with everything in it.
void Clear(const std::vector<std::string>&) { unlink((KeyFolder() + "/LogPath").c_str()); }

}  // namespace logpath
