#pragma once
// The table's scans. The file has no index (other processes and other
// builds of the library write it directly), so every lookup walks the slots
// in position order: these walks compare a key prepared once against the
// fixed-width stored field, several bytes at a time, and look closer only at
// a slot whose status and first bytes already fit.

#include <cstddef>
#include <cstdint>

#include "paramset.h"

namespace slotscan {

// The key for one text field of OnlineSlot, zero-padded to the field's
// width. A slot matches when the field's text (up to its first zero byte,
// or its whole width when a damaged file left it without one) equals the
// key; what a field holds after its zero byte never counts.
class FieldKey {
 public:
  static FieldKey Ip(const char* key) { return FieldKey(key, offsetof(OnlineSlot, ip), sizeof(OnlineSlot::ip), false); }
  // Host and customer names match whatever the case of their ASCII letters.
  static FieldKey HostName(const char* key) {
    return FieldKey(key, offsetof(OnlineSlot, hostName), sizeof(OnlineSlot::hostName), true);
  }
  static FieldKey CustomerName(const char* key) {
    return FieldKey(key, offsetof(OnlineSlot, customerName), sizeof(OnlineSlot::customerName), true);
  }
  // A card number with its type; type 0 takes a card of any type.
  static FieldKey Card(int32_t cardType, const char* cardNo) {
    FieldKey key(cardNo, offsetof(OnlineSlot, cardNo), sizeof(OnlineSlot::cardNo), false);
    key.m_cardType = cardType;
    return key;
  }
  static FieldKey IcNo(const char* key) {
    return FieldKey(key, offsetof(OnlineSlot, icNo), sizeof(OnlineSlot::icNo), false);
  }

  // Whether the slot's field (and card type) match; its status is not looked at.
  bool Matches(const OnlineSlot& slot) const;

  static constexpr size_t kMaxWidth = 32;

 private:
  friend struct Prefilter;
  FieldKey(const char* key, size_t offset, size_t width, bool foldCase);

  uint8_t m_padded[kMaxWidth];  // the key, folded when case is ignored, then zeros
  uint8_t m_mask[kMaxWidth];    // 0xFF over the bytes that must be equal
  size_t m_offset;
  bool m_foldCase;
  bool m_possible;  // false for a key longer than the field: nothing matches
  int32_t m_cardType = 0;
};

// Where a walk stops besides the first free slot, which always ends it.
enum Stops : unsigned {
  kAtUsed = 1,          // any used slot
  kAtUsedMatching = 2,  // a used slot that matches the key
  kAtDeleted = 4,       // a deleted slot
};

// The first position in [start, end) where the walk stops, `end` when it
// reaches it. `key` is needed with kAtUsedMatching only.
int FindFirst(const OnlineSlot* slots, int start, int end, const FieldKey* key, unsigned stops);

// Used slots in [start, end) before the first free one; *stop is that free
// slot's position, or `end`.
int CountUsed(const OnlineSlot* slots, int start, int end, int* stop);

// Whether the walks use 16-byte SSE2 compares: by default when the processor
// has them. `enable` false forces the word-at-a-time walk everywhere (for
// tests that hold the two to the same results); true asks for SSE2 again and
// is refused on a processor without it. Returns what is now in use.
bool UseVectorScan(bool enable);

}  // namespace slotscan
