#pragma once
// A side map (the event queue or the host-name map) opened over the
// fuzzer's bytes the way a process opens it, and unmapped again when it
// goes: the library keeps a side map's view for the life of the process,
// and a harness opens one per input.

#include <memory>

#include "fuzz_world.h"
#include "mapparamset.h"

template <class Map>
class SideMapInput {
 public:
  // Once per process: the prefix, and the map's named mutex kept alive
  // between inputs, so that each input opens only the file and the mapping.
  static void Initialize(const SharedMapLayout& layout) {
    fuzzworld::UsePrivatePrefix();
    static HANDLE keepMutex = CreateMutexA(nullptr, FALSE, layout.mutexName);
    (void)keepMutex;
  }

  // The map's file holds the input, cut to the file's full size.
  SideMapInput(const SharedMapLayout& layout, const uint8_t* data, size_t size) {
    fuzzworld::PutFile(fuzzworld::SystemFile(layout.fileName), data, size < layout.fileSize ? size : layout.fileSize);
    if (!map_.Init(0)) return;
    view_ = map_.File().Header();
    tail_.reset(new fuzzworld::ViewTail(view_, layout.fileSize));
  }
  ~SideMapInput() {
    tail_.reset();
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  SideMapInput(const SideMapInput&) = delete;
  SideMapInput& operator=(const SideMapInput&) = delete;

  bool Opened() const { return view_ != nullptr; }
  Map& Get() { return map_; }

 private:
  Map map_;
  uint8_t* view_ = nullptr;
  std::unique_ptr<fuzzworld::ViewTail> tail_;
};
