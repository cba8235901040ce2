#pragma once
// The order of stores that crash safety rests on. A process may be killed at
// any instruction, and the others then read what it left in the shared
// view: a slot's status byte is stored after the rest of the slot, a side
// map's record before the position that hands it out, a host-name record's
// first address byte after everything else. Nothing in the language keeps a
// compiler from merging or reordering plain stores to mapped memory, so every
// such step ends at a commit point, which does.
//
// Tests can also stop a process at a commit point and kill it there; in a
// shipped library no handler is installed and a commit point costs nothing
// beyond the fence.

#include <atomic>

enum class CommitPoint {
  kSlotBodyWritten,     // a slot's bytes but its status byte
  kSlotCommitted,       // its status byte, before older slots of that address are marked removed
  kSlotRemoved,         // one slot of a removal marked, before the next one or the event
  kEventWritten,        // an event's record, before writePos hands it out
  kHostRecordCleared,   // the record a new address takes is found by no address but the empty one
  kHostRecordWritten,   // the new record without its first address byte
  kHostPositionMoved,   // nextPos moved past that record, which is not yet live
  kHostNameReplaced,    // a known address's name replaced in place
};

// Called at every commit point when set; null except in tests.
using CommitPointHandler = void (*)(CommitPoint point);
extern CommitPointHandler g_commitPointHandler;

inline void PassCommitPoint(CommitPoint point) {
  // A full fence rather than a compiler barrier alone: it is the store order
  // another processor sees that matters, and the fence is cheap next to the
  // flush that follows every change.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_commitPointHandler != nullptr) g_commitPointHandler(point);
}
