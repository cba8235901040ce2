#include "slotscan.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define SLOTSCAN_X86 1
#else
#define SLOTSCAN_X86 0
#endif

using namespace onlinetable;

namespace slotscan {

namespace {

static_assert(sizeof(OnlineSlot) == kSlotSize, "slot stride");
// Every field's compare reads 32 bytes from its offset: all inside the slot.
static_assert(offsetof(OnlineSlot, customerName) + FieldKey::kMaxWidth <= sizeof(OnlineSlot), "field reach");
static_assert(offsetof(OnlineSlot, icNo) + FieldKey::kMaxWidth <= sizeof(OnlineSlot), "field reach");
static_assert(sizeof(OnlineSlot::customerName) <= FieldKey::kMaxWidth, "widest field");

uint64_t Load8(const uint8_t* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return word;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;

// ASCII 'A'..'Z' to 'a'..'z' in each byte, every other byte value kept:
// the folding the library has always done, one byte at a time.
uint64_t FoldWord(uint64_t word) {
  uint64_t low7 = word & (0x7F * kEveryByte);
  uint64_t atLeastA = low7 + (0x80 - 'A') * kEveryByte;  // top bit set where low7 >= 'A'
  uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kEveryByte;  // top bit set where low7 > 'Z'
  uint64_t upper = atLeastA & ~aboveZ & ~word & (0x80 * kEveryByte);
  return word | (upper >> 2);
}

uint8_t FoldByte(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 0x20) : byte; }

std::atomic<int> g_vectorMode{-1};  // -1 not yet decided, 0 words, 1 SSE2

bool ProcessorHasSse2() {
#if SLOTSCAN_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool VectorScan() {
  int mode = g_vectorMode.load(std::memory_order_relaxed);
  if (mode < 0) {
    mode = ProcessorHasSse2() ? 1 : 0;
    g_vectorMode.store(mode, std::memory_order_relaxed);
  }
  return mode == 1;
}

const uint8_t* SlotBytes(const OnlineSlot* slots, int position) {
  return reinterpret_cast<const uint8_t*>(slots) + static_cast<size_t>(position) * kSlotSize;
}

// The exact test of one slot against the walk's stops.
bool StopsAt(const OnlineSlot& slot, const FieldKey* key, unsigned stops) {
  switch (slot.status) {
    case kFree:
      return true;
    case kDeleted:
      return (stops & kAtDeleted) != 0;
    case kUsed:
      return (stops & kAtUsed) != 0 || ((stops & kAtUsedMatching) != 0 && key->Matches(slot));
    default:
      return false;
  }
}

}  // namespace

// What the walks check before the exact test: the status byte and the
// field's first 16 bytes against the prepared key. It never turns away a
// slot the exact test would stop at; now and then it lets one through that
// the exact test then turns away. Letter case is taken out by setting bit
// 0x20 of every byte on both sides: two bytes equal but for case are equal
// then, and so are a few pairs that are not ('@' and '`'), which the exact
// test sorts out.
struct Prefilter {
#if SLOTSCAN_X86
  // The prepared key in SSE2 registers.
  struct KeyVectors {
    __attribute__((target("sse2"))) explicit KeyVectors(const Prefilter& filter)
        : keyBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filter.padded))),
          ignored(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filter.mask)),
                                _mm_set1_epi8(static_cast<char>(0xFF)))),
          caseBit(_mm_set1_epi8(static_cast<char>(filter.caseBits & 0xFF))) {}
    // 0x10000 when every byte that counts is equal, less otherwise.
    __attribute__((target("sse2"))) unsigned EqualBits(const uint8_t* field) const {
      __m128i bytes = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field)), caseBit);
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, keyBytes), ignored))) + 1;
    }
    __m128i keyBytes;
    __m128i ignored;
    __m128i caseBit;
  };
#endif

  explicit Prefilter(const FieldKey* key, unsigned stops)
      : usedStops((stops & kAtUsed) != 0),
        matchStops(!usedStops && (stops & kAtUsedMatching) != 0 && key->m_possible),
        deletedStops((stops & kAtDeleted) != 0),
        offset(matchStops ? key->m_offset : 0),
        caseBits(matchStops && key->m_foldCase ? 0x20 * kEveryByte : 0),
        key(key),
        stops(stops) {
    for (size_t i = 0; i < sizeof padded; ++i) {
      uint8_t bit = static_cast<uint8_t>(caseBits);
      padded[i] = matchStops ? static_cast<uint8_t>((key->m_padded[i] | bit) & key->m_mask[i]) : 0;
      mask[i] = matchStops ? key->m_mask[i] : 0;
    }
  }

  // Whether the slot needs the exact test.
  bool Candidate(const uint8_t* slot) const {
    uint8_t status = slot[0];
    if (status == static_cast<uint8_t>(kFree)) return true;
    if (status == static_cast<uint8_t>(kDeleted)) return deletedStops;
    if (status != static_cast<uint8_t>(kUsed)) return false;
    if (usedStops) return true;
    if (!matchStops) return false;
    const uint8_t* field = slot + offset;
    uint64_t differs = (((Load8(field) | caseBits) ^ Load8(padded)) & Load8(mask)) |
                       (((Load8(field + 8) | caseBits) ^ Load8(padded + 8)) & Load8(mask + 8));
    return differs == 0;
  }

  // The exact test of four slots from `position`: the first that stops the
  // walk, or -1.
  int FirstOfBlock(const OnlineSlot* slots, int position) const {
    for (int i = position; i < position + 4; ++i) {
      if (StopsAt(slots[i], key, stops)) return i;
    }
    return -1;
  }

  int Walk(const OnlineSlot* slots, int start, int end) const {
    int position = start;
    for (; position + 4 <= end; position += 4) {
      const uint8_t* first = SlotBytes(slots, position);
      if (Candidate(first) || Candidate(first + kSlotSize) || Candidate(first + 2 * kSlotSize) ||
          Candidate(first + 3 * kSlotSize)) {
        int found = FirstOfBlock(slots, position);
        if (found >= 0) return found;
      }
    }
    for (; position < end; ++position) {
      if (StopsAt(slots[position], key, stops)) return position;
    }
    return end;
  }

#if SLOTSCAN_X86
  // Four slots a step: a compare-and-branch on each status byte, and for
  // each field one 16-byte compare whose mask bits add up to 0xFFFF exactly
  // when every byte that counts is equal. Slots that are not used may pass
  // the field compare; the exact test turns them away.
  template <bool kDeletedStops>
  __attribute__((target("sse2"))) int WalkSse2(const OnlineSlot* slots, int start, int end) const {
    const KeyVectors vectors(*this);
    int position = start;
    for (; position + 4 <= end; position += 4) {
      const uint8_t* s = SlotBytes(slots, position);
      bool stop = s[0] == kFree || s[kSlotSize] == kFree || s[2 * kSlotSize] == kFree || s[3 * kSlotSize] == kFree;
      if (kDeletedStops) {
        stop = stop || s[0] == kDeleted || s[kSlotSize] == kDeleted || s[2 * kSlotSize] == kDeleted ||
               s[3 * kSlotSize] == kDeleted;
      }
      unsigned all = vectors.EqualBits(s + offset) | vectors.EqualBits(s + kSlotSize + offset) |
                     vectors.EqualBits(s + 2 * kSlotSize + offset) | vectors.EqualBits(s + 3 * kSlotSize + offset);
      if (stop || (all >> 16) != 0) {
        int found = FirstOfBlock(slots, position);
        if (found >= 0) return found;
      }
    }
    for (; position < end; ++position) {
      if (StopsAt(slots[position], key, stops)) return position;
    }
    return end;
  }
#endif

  bool usedStops;
  bool matchStops;
  bool deletedStops;
  size_t offset;
  uint64_t caseBits;
  const FieldKey* key;
  unsigned stops;
  uint8_t padded[16];
  uint8_t mask[16];
};

FieldKey::FieldKey(const char* key, size_t offset, size_t width, bool foldCase)
    : m_padded{}, m_mask{}, m_offset(offset), m_foldCase(foldCase), m_possible(true) {
  size_t length = strnlen(key, width + 1);
  if (length > width) {
    m_possible = false;
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(key[i]);
    m_padded[i] = foldCase ? FoldByte(byte) : byte;
  }
  // The key's zero byte must be there too, unless the key fills the field.
  memset(m_mask, 0xFF, length < width ? length + 1 : width);
}

bool FieldKey::Matches(const OnlineSlot& slot) const {
  if (!m_possible) return false;
  if (m_cardType != 0 && slot.cardType != m_cardType) return false;
  const uint8_t* field = reinterpret_cast<const uint8_t*>(&slot) + m_offset;
  uint64_t differs = 0;
  for (size_t i = 0; i < kMaxWidth; i += 8) {
    uint64_t word = Load8(field + i);
    if (m_foldCase) word = FoldWord(word);
    differs |= (word ^ Load8(m_padded + i)) & Load8(m_mask + i);
  }
  return differs == 0;
}

int FindFirst(const OnlineSlot* slots, int start, int end, const FieldKey* key, unsigned stops) {
  if (start >= end) return end;
  Prefilter filter(key, stops);
#if SLOTSCAN_X86
  if (filter.matchStops && VectorScan()) {
    return filter.deletedStops ? filter.WalkSse2<true>(slots, start, end) : filter.WalkSse2<false>(slots, start, end);
  }
#endif
  return filter.Walk(slots, start, end);
}

int CountUsed(const OnlineSlot* slots, int start, int end, int* stop) {
  int count = 0;
  int position = start;
  for (; position < end; ++position) {
    char status = SlotBytes(slots, position)[0];
    if (status == kFree) break;
    count += status == kUsed;
  }
  *stop = position;
  return count;
}

bool UseVectorScan(bool enable) {
  int mode = enable && ProcessorHasSse2() ? 1 : 0;
  g_vectorMode.store(mode, std::memory_order_relaxed);
  return mode == 1;
}

}  // namespace slotscan
