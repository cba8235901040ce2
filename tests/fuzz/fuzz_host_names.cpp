// The host-name map's file at its size or shorter, any bytes: opened as a
// process opens it, every stored address looked up into buffers of several
// sizes, then a name stored for a known and a new address and read back.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_world.h"
#include "hostnameset.h"
#include "side_map_input.h"

using fuzzworld::FieldText;
using fuzzworld::Require;

namespace {

// Looks the address up into a buffer of exactly `size` bytes, so that a
// write past it is a sanitizer report.
int32_t Lookup(HostNameMap& map, const std::string& ip, int32_t size, std::string* name) {
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\x5A');
  int32_t found = map.GetName(ip.c_str(), buffer.data(), size);
  if (name != nullptr) *name = std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SideMapInput<HostNameMap>::Initialize(hostnamemap::kLayout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The addresses the input holds in its first records, as stored.
  std::vector<std::string> keys = {"", "10.20.30.40"};
  for (size_t offset = sizeof(HostNameHeader); offset + sizeof(HostNameRecord) <= size && keys.size() < 8;
       offset += sizeof(HostNameRecord)) {
    HostNameRecord record;
    memcpy(&record, data + offset, sizeof record);
    if (record.ip[0] != '\0') keys.push_back(FieldText(record.ip));
  }

  SideMapInput<HostNameMap> input(hostnamemap::kLayout, data, size);
  if (!input.Opened()) return 0;
  HostNameMap& map = input.Get();
  for (const std::string& key : keys) {
    for (int32_t bufferSize : {-1, 0, 1, 2, 16, 17}) Lookup(map, key, bufferSize, nullptr);
  }
  // A name stored is read back, for an address the map holds or not.
  const std::string& known = keys.back();
  for (const std::string& ip : {known, std::string("10.99.99.99")}) {
    if (ip.size() > 18) continue;  // stored cut short, so never found again
    Require(map.Insert(ip.c_str(), "stored-name") == 0, "a name was not stored");
    std::string name;
    Require(Lookup(map, ip, 17, &name) == HostNameMap::kFound && name == "stored-name", "a stored name was lost");
  }
  return 0;
}
