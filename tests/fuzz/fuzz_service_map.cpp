// The event queue's file at its size or shorter, any bytes: opened as a
// process opens it, drained, and an event appended and taken back. The
// view is unmapped after each input (the library keeps it for the life of
// the process), so the open is in every run.

#include <cstring>
#include <string>

#include "fuzz_world.h"
#include "mapparamset.h"

using fuzzworld::Require;

namespace {

HANDLE g_keepMutex = nullptr;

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
  fuzzworld::UsePrivatePrefix();
  g_keepMutex = CreateMutexA(nullptr, FALSE, servicemap::kLayout.mutexName);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t fileSize = servicemap::kLayout.fileSize;
  if (size > fileSize) size = fileSize;
  fuzzworld::PutFile(fuzzworld::SystemFile(servicemap::kLayout.fileName), data, size);
  uint8_t* view = nullptr;
  {
    ServiceMap map;
    if (!map.Init(0)) return 0;
    view = map.File().Header();
    fuzzworld::ViewTail tail(view, fileSize);
    // Appended to whatever the file holds, the event is the newest: the
    // last one a drain takes.
    Require(AppendMarked(map, "FIRST") == 0, "an event was not queued");
    Require(Drain(map) == "FIRST", "the newest event was lost");
    Require(AppendMarked(map, "SECOND") == 0, "an event was not queued");
    HostMachInfo info;
    Require(map.TakeNext(&info) && strcmp(info.user.cardNo, "SECOND") == 0, "an event was not handed out");
    Require(!map.TakeNext(&info), "an empty queue handed out an event");
  }
  UnmapViewOfFile(view);
  return 0;
}
