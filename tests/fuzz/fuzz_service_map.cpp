// The event queue's file at its size or shorter, any bytes: opened as a
// process opens it, drained, and an event appended and taken back.

#include <cstring>
#include <string>

#include "fuzz_world.h"
#include "mapparamset.h"
#include "side_map_input.h"

using fuzzworld::Require;

namespace {

uint8_t AppendMarked(ServiceMap& map, const char* cardNo) {
  return map.Append(1, "10.1.2.3", "host", "Fuzz Name", 5, cardNo, 1700000000, 0, "IC-F", 2, "EC", "text");
}

// Takes every waiting event; a queue holds at most 999. The card number
// of the last one taken, or "" when there was none.
std::string Drain(ServiceMap& map) {
  std::string last;
  HostMachInfo info;
  for (int taken = 0; map.TakeNext(&info); ++taken) {
    Require(taken < servicemap::kRecords - 1, "the queue hands out more events than it holds");
    // The byte after each text's bound is the library's own zero.
    Require(memchr(info.user.cardNo, '\0', sizeof info.user.cardNo) != nullptr, "an event's text is not ended");
    last.assign(info.user.cardNo, strnlen(info.user.cardNo, sizeof info.user.cardNo));
  }
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SideMapInput<ServiceMap>::Initialize(servicemap::kLayout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SideMapInput<ServiceMap> input(servicemap::kLayout, data, size);
  if (!input.Opened()) return 0;
  ServiceMap& map = input.Get();
  // Appended to whatever the file holds, the event is the newest: the last
  // one a drain takes.
  Require(AppendMarked(map, "FIRST") == 0, "an event was not queued");
  Require(Drain(map) == "FIRST", "the newest event was lost");
  Require(AppendMarked(map, "SECOND") == 0, "an event was not queued");
  HostMachInfo info;
  Require(map.TakeNext(&info) && strcmp(info.user.cardNo, "SECOND") == 0, "an event was not handed out");
  Require(!map.TakeNext(&info), "an empty queue handed out an event");
  return 0;
}
