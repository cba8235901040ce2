// Opens the online user table under the current prefix (ONLINEREG_PREFIX)
// and tells where it is and what it holds.

#include <cstdio>
#include <cstring>

#include "paramset.h"

int main() {
  static OnlineInfoTable table;
  if (!table.Init()) {
    fprintf(stderr, "onlinereg-tableinfo: the table could not be opened\n");
    return 1;
  }
  table.StampVersion();
  char version[sizeof table.Header()->versionTag + 1] = {};
  memcpy(version, table.Header()->versionTag, sizeof table.Header()->versionTag);
  printf("file:      %s\n", table.FilePath());
  printf("capacity:  %d\n", static_cast<int>(table.Capacity()));
  printf("used:      %d\n", table.CountOnline());
  printf("version:   %s\n", version);
  table.Unmap();
  return 0;
}
