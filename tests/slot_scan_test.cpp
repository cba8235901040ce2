// The table's walks against the plain slot-by-slot scan they replaced, kept
// here as the reference: tables of chosen and of generated slots with damaged
// fields (no zero byte within the width, anything after it), odd status
// bytes, free slots anywhere, every start and end bound, and keys in mixed
// case with bytes past ASCII. Both walks (SSE2 and word at a time) are held
// to the reference; runs on Linux and under Wine.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paramset.h"
#include "slotscan.h"

namespace {

// ---- The reference: the scan as it was, one slot and one byte at a time.

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ReferenceEquals(const char* field, size_t width, const char* key) {
  return strncmp(field, key, width) == 0 && (memchr(field, '\0', width) != nullptr || key[width] == '\0');
}

bool ReferenceEqualsIgnoringCase(const char* field, size_t width, const char* key) {
  for (size_t i = 0; i < width; ++i) {
    char stored = AsciiLower(field[i]);
    if (stored != AsciiLower(key[i])) return false;
    if (stored == '\0') return true;
  }
  return key[width] == '\0';
}

enum class KeyKind { kIp, kHostName, kCustomerName, kCard, kIcNo };
const KeyKind kKinds[] = {KeyKind::kIp, KeyKind::kHostName, KeyKind::kCustomerName, KeyKind::kCard, KeyKind::kIcNo};

struct Query {
  KeyKind kind;
  std::string key;  // may hold bytes past ASCII; never a zero byte
  int32_t cardType;
};

bool ReferenceMatches(const OnlineSlot& slot, const Query& q) {
  const char* key = q.key.c_str();
  switch (q.kind) {
    case KeyKind::kIp: return ReferenceEquals(slot.ip, sizeof slot.ip, key);
    case KeyKind::kHostName: return ReferenceEqualsIgnoringCase(slot.hostName, sizeof slot.hostName, key);
    case KeyKind::kCustomerName:
      return ReferenceEqualsIgnoringCase(slot.customerName, sizeof slot.customerName, key);
    case KeyKind::kCard:
      return ReferenceEquals(slot.cardNo, sizeof slot.cardNo, key) && (q.cardType == 0 || slot.cardType == q.cardType);
    case KeyKind::kIcNo: return ReferenceEquals(slot.icNo, sizeof slot.icNo, key);
  }
  return false;
}

slotscan::FieldKey Prepared(const Query& q) {
  const char* key = q.key.c_str();
  switch (q.kind) {
    case KeyKind::kIp: return slotscan::FieldKey::Ip(key);
    case KeyKind::kHostName: return slotscan::FieldKey::HostName(key);
    case KeyKind::kCustomerName: return slotscan::FieldKey::CustomerName(key);
    case KeyKind::kCard: return slotscan::FieldKey::Card(q.cardType, key);
    case KeyKind::kIcNo: break;
  }
  return slotscan::FieldKey::IcNo(key);
}

int ReferenceFindFirst(const std::vector<OnlineSlot>& slots, int start, int end, const Query* q, unsigned stops) {
  for (int position = start; position < end; ++position) {
    const OnlineSlot& slot = slots[position];
    if (slot.status == '#') return position;
    if (slot.status == '%' && (stops & slotscan::kAtDeleted) != 0) return position;
    if (slot.status == '$' && ((stops & slotscan::kAtUsed) != 0 ||
                               ((stops & slotscan::kAtUsedMatching) != 0 && ReferenceMatches(slot, *q)))) {
      return position;
    }
  }
  return end;
}

int ReferenceCount(const std::vector<OnlineSlot>& slots, int start, int end, int* stop) {
  int count = 0;
  int position = start;
  for (; position < end && slots[position].status != '#'; ++position) count += slots[position].status == '$';
  *stop = position;
  return count;
}

// ---- Tables.

char* FieldOf(OnlineSlot& slot, KeyKind kind, size_t* width) {
  switch (kind) {
    case KeyKind::kIp: *width = sizeof slot.ip; return slot.ip;
    case KeyKind::kHostName: *width = sizeof slot.hostName; return slot.hostName;
    case KeyKind::kCustomerName: *width = sizeof slot.customerName; return slot.customerName;
    case KeyKind::kCard: *width = sizeof slot.cardNo; return slot.cardNo;
    case KeyKind::kIcNo: break;
  }
  *width = sizeof slot.icNo;
  return slot.icNo;
}

// The field's text as a key: up to its zero byte, or its whole width.
std::string TextOf(OnlineSlot& slot, KeyKind kind) {
  size_t width;
  const char* field = FieldOf(slot, kind, &width);
  return std::string(field, strnlen(field, width));
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  // Letters on both sides of the case boundary, the bytes next to 'A'..'Z'
  // and 'a'..'z', and bytes past ASCII whose low seven bits are letters.
  char TextByte() {
    static const char kBytes[] = "aAbBzZ19.@[`{-";
    static const unsigned char kHigh[] = {0xC1, 0xE1, 0xDA, 0xFA, 0x80, 0xFF};
    uint32_t pick = Below(20);
    if (pick < 14) return kBytes[pick];
    return static_cast<char>(kHigh[pick - 14]);
  }
  void FillField(char* field, size_t width) {
    // Mostly short texts; now and then the whole width without a zero byte.
    size_t length = Below(4) == 0 ? width : Below(static_cast<uint32_t>(width) < 6 ? width : 6);
    for (size_t i = 0; i < length; ++i) field[i] = TextByte();
    if (length == width) return;
    field[length] = '\0';
    // What follows the zero byte may be anything.
    for (size_t i = length + 1; i < width; ++i) field[i] = Below(3) == 0 ? TextByte() : '\0';
  }
  char Status() {
    static const unsigned char kStatus[] = {'$', '$', '$', '$', '$', '%', '%', '#', 0, '!', 0xA4, 'D'};
    return static_cast<char>(kStatus[Below(sizeof kStatus)]);
  }

 private:
  uint32_t m_state;
};

std::vector<OnlineSlot> GeneratedTable(Generator& g, int positions) {
  std::vector<OnlineSlot> slots(positions);
  for (OnlineSlot& slot : slots) {
    memset(&slot, 0, sizeof slot);
    for (size_t i = 0; i < sizeof slot; ++i) reinterpret_cast<char*>(&slot)[i] = static_cast<char>(g.Next());
    slot.status = g.Status();
    for (KeyKind kind : kKinds) {
      size_t width;
      char* field = FieldOf(slot, kind, &width);
      g.FillField(field, width);
    }
    slot.cardType = static_cast<int32_t>(g.Below(3));
  }
  return slots;
}

std::string FlipCase(std::string text, Generator& g) {
  for (char& c : text) {
    if (g.Below(2) == 0) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Keys taken from the table's own fields, changed a little: a case flip,
// a byte more or less, a byte past ASCII in place of its letter.
std::vector<Query> KeysFor(std::vector<OnlineSlot>& slots, Generator& g) {
  std::vector<Query> queries;
  for (KeyKind kind : kKinds) {
    queries.push_back({kind, "", 0});
    queries.push_back({kind, std::string(40, 'a'), 0});
    for (int n = 0; n < 6; ++n) {
      std::string text = TextOf(slots[g.Below(static_cast<uint32_t>(slots.size()))], kind);
      int32_t type = kind == KeyKind::kCard ? static_cast<int32_t>(g.Below(3)) : 0;
      queries.push_back({kind, text, type});
      queries.push_back({kind, FlipCase(text, g), type});
      queries.push_back({kind, text + g.TextByte(), type});
      if (!text.empty()) queries.push_back({kind, text.substr(0, text.size() - 1), type});
      if (!text.empty()) {
        std::string high = text;
        high[g.Below(static_cast<uint32_t>(high.size()))] ^= static_cast<char>(0x80);
        queries.push_back({kind, high, type});
      }
    }
  }
  for (Query& q : queries) q.key.erase(std::remove(q.key.begin(), q.key.end(), '\0'), q.key.end());
  return queries;
}

const unsigned kStopSets[] = {
    slotscan::kAtUsedMatching,
    slotscan::kAtUsedMatching | slotscan::kAtDeleted,
    slotscan::kAtUsed,
    slotscan::kAtDeleted,
    0,
};

// Runs `body` once with each walk this processor has, then restores the default.
template <class Body>
void WithEachWalk(Body body) {
  bool vector = slotscan::UseVectorScan(true);
  if (vector) {
    SCOPED_TRACE("SSE2 walk");
    body();
  }
  slotscan::UseVectorScan(false);
  {
    SCOPED_TRACE("word walk");
    body();
  }
  slotscan::UseVectorScan(true);
}

void ExpectSameAsReference(std::vector<OnlineSlot>& slots, const std::vector<Query>& queries) {
  const int positions = static_cast<int>(slots.size());
  // Exactly the slots' bytes on the heap, so reading past the last is caught
  // under AddressSanitizer.
  std::vector<OnlineSlot> view(slots);
  for (const Query& q : queries) {
    slotscan::FieldKey key = Prepared(q);
    for (unsigned stops : kStopSets) {
      for (int start = 0; start <= positions; start += 1 + start / 4) {
        for (int end : {start, start + 1, start + 5, positions - 1, positions}) {
          if (end < start || end > positions) continue;
          int expected = ReferenceFindFirst(view, start, end, &q, stops);
          int got = slotscan::FindFirst(view.data(), start, end, &key, stops);
          ASSERT_EQ(got, expected) << "key '" << q.key << "' kind " << static_cast<int>(q.kind) << " type "
                                   << q.cardType << " stops " << stops << " from " << start << " to " << end;
        }
      }
    }
    for (int i = 0; i < positions; ++i) {
      ASSERT_EQ(key.Matches(view[i]), ReferenceMatches(view[i], q)) << "key '" << q.key << "' slot " << i;
    }
  }
  for (int start = 0; start <= positions; ++start) {
    int expectedStop = 0, gotStop = 0;
    int expected = ReferenceCount(view, start, positions, &expectedStop);
    ASSERT_EQ(slotscan::CountUsed(view.data(), start, positions, &gotStop), expected) << "from " << start;
    ASSERT_EQ(gotStop, expectedStop) << "from " << start;
  }
}

}  // namespace

TEST(SlotScanTest, GeneratedTablesGiveTheReferenceScansResults) {
  WithEachWalk([] {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Generator g(seed * 2654435761u);
      std::vector<OnlineSlot> slots = GeneratedTable(g, static_cast<int>(1 + g.Below(40)));
      std::vector<Query> queries = KeysFor(slots, g);
      ExpectSameAsReference(slots, queries);
      if (HasFatalFailure()) return;
    }
  });
}

// Chosen fields, each looked up by the keys that must and must not match it.
TEST(SlotScanTest, ChosenFieldsMatchExactlyTheKeysTheReferenceMatches) {
  struct Case {
    const char* what;
    KeyKind kind;
    std::string stored;  // the field's bytes from its start; the rest zero
    std::vector<std::string> keys;
  };
  const std::string fullIp(23, '7');
  const std::string fullHost = "ABCDEFGHIJK";
  const Case cases[] = {
      {"ip with bytes after its zero", KeyKind::kIp, std::string("10.0.0.1\0" "99", 11),
       {"10.0.0.1", "10.0.0.199", "10.0.0.", "10.0.0.1 ", ""}},
      {"ip without a zero byte", KeyKind::kIp, fullIp, {fullIp, fullIp + "7", fullIp.substr(0, 22), ""}},
      {"host name in other case", KeyKind::kHostName, "Pc-Eleven", {"pc-eleven", "PC-ELEVEN", "pc-elevem", "pc-"}},
      {"host name of the full width", KeyKind::kHostName, fullHost, {"abcdefghijk", "abcdefghij", "abcdefghijkl"}},
      {"the bytes beside the letters fold to nothing", KeyKind::kHostName, "@[`{",
       {"@[`{", "`{@[", "@{`{", "`[`{"}},
      {"bytes past ASCII keep their case", KeyKind::kCustomerName, "\xC1nn \xE1",
       {"\xC1nn \xE1", "\xE1nn \xE1", "\xC1NN \xE1", "\xC1nn \xC1", "ann a", "Ann A"}},
      {"a long customer name", KeyKind::kCustomerName, "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}},
      {"card number", KeyKind::kCard, "C-1001", {"C-1001", "c-1001", "C-100", "C-10011"}},
      {"ic number", KeyKind::kIcNo, "IC-11", {"IC-11", "ic-11", "IC-1"}},
  };
  WithEachWalk([&] {
    for (const Case& c : cases) {
      std::vector<OnlineSlot> slots(6);
      for (OnlineSlot& slot : slots) {
        memset(&slot, 0, sizeof slot);
        slot.status = '$';
        slot.cardType = 3;
      }
      size_t width;
      memcpy(FieldOf(slots[3], c.kind, &width), c.stored.data(), c.stored.size());
      slots[5].status = '#';
      std::vector<Query> queries;
      for (const std::string& key : c.keys) {
        queries.push_back({c.kind, key, 0});
        if (c.kind == KeyKind::kCard) queries.push_back({c.kind, key, 3});
        if (c.kind == KeyKind::kCard) queries.push_back({c.kind, key, 4});
      }
      SCOPED_TRACE(c.what);
      ExpectSameAsReference(slots, queries);
    }
  });
}

// Status bytes other than the three are passed over, and a free slot ends
// every walk wherever it lies.
TEST(SlotScanTest, OddStatusBytesAndFreeSlotsAnywhere) {
  const char* layouts[] = {"#", "$", "$$$$$$$$$$$$$$$$$#", "%$!$\x01$#$", "$$$$$$$$$$$$$$$$$$$$$$$$$",
                           "\xA4$\xA5$$ $#", "%%%%%%%%%$", "$$$$$$$#$$$$$$$$$$"};
  WithEachWalk([&] {
    for (const char* layout : layouts) {
      std::vector<OnlineSlot> slots(strlen(layout));
      for (size_t i = 0; i < slots.size(); ++i) {
        memset(&slots[i], 0, sizeof slots[i]);
        slots[i].status = layout[i];
        strcpy(slots[i].ip, i % 3 == 0 ? "10.0.0.1" : "10.0.0.2");
      }
      SCOPED_TRACE(layout);
      ExpectSameAsReference(slots, {{KeyKind::kIp, "10.0.0.1", 0}, {KeyKind::kIp, "10.0.0.2", 0}});
    }
  });
}
