// Lookups, counting and the walk over hand-built tables.

#include <functional>

#include <gtest/gtest.h>

#include "table_image.h"
#include "winapi.h"

using tableimage::MakeSlot;
using tableimage::PutSlot;
using tableimage::PutStatus;
using tableimage::TableFixture;

namespace {

// Position 0 inert, 1 used (A), 2 deleted, 3 used (B), 4 free, 5 used but
// beyond the end marker, so never seen.
std::vector<uint8_t> WalkImage() {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "192.168.0.1", "pc-01", "Ann Lee", 3, "CARD-A", "IC-A", 100, 1}));
  PutSlot(image, 2, MakeSlot({'%', "192.168.0.2", "pc-02", "Bob", 3, "CARD-B", "IC-B"}));
  PutSlot(image, 3, MakeSlot({'$', "192.168.0.3", "pc-03", "Cy", 7, "AB", ""}));
  PutSlot(image, 5, MakeSlot({'$', "192.168.0.5", "pc-05", "Dee", 3, "CARD-D", "IC-D"}));
  return image;
}

class LookupTest : public TableFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Open(WalkImage())); }
  OnlineSlot Filled() {
    OnlineSlot slot;
    memset(&slot, 0xAB, sizeof slot);
    return slot;
  }
};

struct FindCase {
  const char* what;
  std::function<int(OnlineInfoTable&, OnlineSlot*)> find;
  const char* foundIp;  // null: not found
};

}  // namespace

TEST_F(LookupTest, FindsByEveryKey) {
  const std::vector<FindCase> cases = {
      {"ip", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByIP("192.168.0.3", s, 0); }, "192.168.0.3"},
      {"ip is byte-exact", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByIP("192.168.000.001", s, 0); },
       nullptr},
      {"deleted slot", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByIP("192.168.0.2", s, 0); }, nullptr},
      {"beyond the first free slot",
       [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByIP("192.168.0.5", s, 0); }, nullptr},
      {"host name ignores case", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByHostName("PC-01", s); },
       "192.168.0.1"},
      {"host name is whole", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByHostName("pc-0", s); }, nullptr},
      {"customer name ignores case",
       [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByCustomerName("ann LEE", s); }, "192.168.0.1"},
      {"card of any type", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByCustomer(0, "AB", s); },
       "192.168.0.3"},
      {"card of its type", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByCustomer(7, "AB", s); },
       "192.168.0.3"},
      {"card of another type", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByCustomer(3, "AB", s); },
       nullptr},
      {"card number is case-sensitive",
       [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByCustomer(0, "card-a", s); }, nullptr},
      {"ic number", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByICNo("IC-A", s); }, "192.168.0.1"},
      {"empty ic number finds the first user without one",
       [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByICNo("", s); }, "192.168.0.3"},
      {"null key", [](OnlineInfoTable& t, OnlineSlot* s) { return t.FindByIP(nullptr, s, 0); }, nullptr},
  };
  for (const FindCase& c : cases) {
    OnlineSlot slot = Filled();
    int found = c.find(table_, &slot);
    if (c.foundIp != nullptr) {
      EXPECT_EQ(found, 1) << c.what;
      EXPECT_STREQ(slot.ip, c.foundIp) << c.what;
    } else {
      EXPECT_EQ(found, 0) << c.what;
      OnlineSlot untouched = Filled();
      EXPECT_EQ(memcmp(&slot, &untouched, sizeof slot), 0) << c.what << ": the out buffer stays untouched";
    }
  }
}

TEST_F(LookupTest, CopyIsTheWholeSlot) {
  OnlineSlot slot;
  ASSERT_EQ(table_.FindByIP("192.168.0.1", &slot, 0), 1);
  EXPECT_EQ(memcmp(&slot, table_.View() + 400, sizeof slot), 0);
}

TEST_F(LookupTest, WalkVisitsUsedSlotsUpToTheFirstFreeOne) {
  EXPECT_EQ(table_.CountOnline(), 2);
  int pos = table_.GetFirstPos();
  EXPECT_EQ(pos, 2);
  OnlineSlot slot;
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.ip, "192.168.0.1");
  EXPECT_EQ(pos, 3);
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.ip, "192.168.0.3");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(table_.GetNext(nullptr, &slot), 0);
  for (int outside : {-1, 2400, 1 << 30}) {
    pos = outside;
    EXPECT_EQ(table_.GetNext(&pos, &slot), 0) << outside;
    EXPECT_EQ(pos, 0) << outside;
  }
}

TEST_F(LookupTest, MarkingFindSetsTheMarkAfterCopying) {
  OnlineSlot slot;
  ASSERT_EQ(table_.FindByIP("192.168.0.3", &slot, 1), 1);
  EXPECT_EQ(slot.callbroadShown, 0);
  ASSERT_EQ(table_.FindByIP("192.168.0.3", &slot, 1), 1);
  EXPECT_EQ(slot.callbroadShown, 1);
  ASSERT_EQ(table_.FindByIP("192.168.0.1", &slot, 0), 1);
  EXPECT_EQ(slot.callbroadShown, 0) << "a plain find does not mark";
}

TEST_F(LookupTest, QueryUsedAndLimit) {
  int32_t cardType = -1;
  char head[3] = {'x', 'x', 'x'};
  int32_t loginTime = -1;
  ASSERT_EQ(table_.QueryUsed("192.168.0.3", &cardType, head, &loginTime), 1);
  EXPECT_EQ(cardType, 7);
  EXPECT_EQ(std::string(head, 3), std::string("AB\0", 3));
  ASSERT_EQ(table_.QueryUsed("192.168.0.1", nullptr, head, nullptr), 1);
  EXPECT_EQ(std::string(head, 3), "CAR");
  ASSERT_EQ(table_.QueryUsed("192.168.0.1", nullptr, nullptr, &loginTime), 1);
  EXPECT_EQ(loginTime, 100);
  cardType = -1;
  EXPECT_EQ(table_.QueryUsed("192.168.0.2", &cardType, head, nullptr), 0);
  EXPECT_EQ(cardType, -1);

  EXPECT_EQ(table_.IsLimitUse("192.168.0.1"), 1);
  EXPECT_EQ(table_.IsLimitUse("192.168.0.3"), 0);
  EXPECT_EQ(table_.IsLimitUse("192.168.0.9"), 0);
}

TEST_F(TableFixture, DuplicateAddressesAnswerByTheLowerSlot) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.7", "low", "Ann", 3, "C1", "", 0, 0}));
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.7", "high", "Bob", 4, "C2", "", 0, 1}));
  ASSERT_TRUE(Open(image));
  OnlineSlot slot;
  ASSERT_EQ(table_.FindByIP("10.0.0.7", &slot, 0), 1);
  EXPECT_STREQ(slot.hostName, "low");
  int32_t cardType = 0;
  ASSERT_EQ(table_.QueryUsed("10.0.0.7", &cardType, nullptr, nullptr), 1);
  EXPECT_EQ(cardType, 3);
  EXPECT_EQ(table_.IsLimitUse("10.0.0.7"), 0) << "the lower slot alone decides";
}

TEST_F(TableFixture, InertSlotsAreSkippedWithoutEndingTheScan) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutStatus(image, 1, 'x');
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.2", "pc", "Ann", 3, "C1"}));
  ASSERT_TRUE(Open(image));
  EXPECT_EQ(table_.CountOnline(), 1);
  EXPECT_EQ(table_.GetFirstPos(), 3);
}

TEST_F(TableFixture, EmptyTableFindsNothing) {
  ASSERT_TRUE(table_.Init());
  OnlineSlot slot;
  EXPECT_EQ(table_.CountOnline(), 0);
  EXPECT_EQ(table_.GetFirstPos(), 0);
  EXPECT_EQ(table_.FindByIP("", &slot, 0), 0) << "position 0 of a new file is inert, not an empty user";
  EXPECT_EQ(table_.FindByICNo("", &slot), 0);
}

// Texts that fill their whole field are compared within the field only.
TEST_F(TableFixture, UnterminatedFieldsAreReadWithinTheirWidth) {
  std::vector<uint8_t> image = tableimage::NewTable();
  for (int position = 0; position < 2399; ++position) PutStatus(image, position, 'x');
  uint8_t* last = tableimage::SlotBytes(image, 2398);
  last[0] = '$';
  memset(last + 1, '1', 23);   // ip runs into hostName
  memset(last + 24, 'H', 11);  // hostName runs into customerName
  memset(last + 35, 'c', 31);
  memset(last + 110, 'I', 19);
  image.back() = 'Z';  // the view's very last byte, inside icNo's neighbour
  ASSERT_TRUE(Open(image));
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP(std::string(23, '1').c_str(), &slot, 0), 1);
  EXPECT_EQ(table_.FindByIP(std::string(24, '1').c_str(), &slot, 0), 0);
  EXPECT_EQ(table_.FindByIP(std::string(22, '1').c_str(), &slot, 0), 0);
  EXPECT_EQ(table_.FindByHostName(std::string(11, 'h').c_str(), &slot), 1);
  EXPECT_EQ(table_.FindByHostName((std::string(11, 'h') + "C").c_str(), &slot), 0);
  EXPECT_EQ(table_.FindByICNo(std::string(19, 'I').c_str(), &slot), 1);
}

TEST_F(TableFixture, LostEndMarkerEmptiesTheFirst600Positions) {
  // Counting meets the lost marker among used slots, the first position
  // among slots that are neither used nor free.
  for (bool counting : {true, false}) {
    std::vector<uint8_t> image = tableimage::NewTable();
    for (int position = 0; position < 2399; ++position) {
      PutSlot(image, position, MakeSlot({counting ? '$' : 'x', "10.1.1.1", "pc", "Ann", 3, "C1"}));
    }
    testsupport::TempPrefix prefix;
    OnlineInfoTable table;
    testsupport::MakeDirectory(prefix.path() + "/system32");
    testsupport::WriteBytes(prefix.TablePath(), image);
    ASSERT_TRUE(table.Init());
    EXPECT_EQ(counting ? table.CountOnline() : table.GetFirstPos(), 0);
    EXPECT_EQ(table.CountOnline(), 0);
    std::vector<uint8_t> expected = image;
    memset(expected.data() + 200, '#', 600 * 200);
    FlushViewOfFile(table.View(), 0);
    EXPECT_EQ(testsupport::ReadBytes(prefix.TablePath()), expected);
    table.Unmap();
  }
}

// When the mutex cannot be had in time nothing is read as found and nothing
// is written, not even the end-marker repair.
TEST_F(TableFixture, TimedOutLookupsFindNothingAndChangeNothing) {
  std::vector<uint8_t> image = WalkImage();
  for (int position = 6; position < 2399; ++position) PutStatus(image, position, 'x');
  PutStatus(image, 4, 'x');
  ASSERT_TRUE(Open(image));
  standin::ArmFault(standin::Fault::kMutexWait, 0, standin::kForever, WAIT_TIMEOUT);
  OnlineSlot slot;
  memset(&slot, 0xAB, sizeof slot);
  OnlineSlot untouched = slot;
  int32_t cardType = -1;
  EXPECT_EQ(table_.FindByIP("192.168.0.1", &slot, 1), 0);
  EXPECT_EQ(table_.FindByHostName("pc-01", &slot), 0);
  EXPECT_EQ(table_.FindByCustomerName("Ann Lee", &slot), 0);
  EXPECT_EQ(table_.FindByCustomer(0, "CARD-A", &slot), 0);
  EXPECT_EQ(table_.FindByICNo("IC-A", &slot), 0);
  EXPECT_EQ(table_.QueryUsed("192.168.0.1", &cardType, nullptr, nullptr), 0);
  EXPECT_EQ(table_.IsLimitUse("192.168.0.1"), 0);
  EXPECT_EQ(table_.CountOnline(), 0);
  EXPECT_EQ(table_.GetFirstPos(), 0);
  int pos = 2;
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0);
  EXPECT_EQ(pos, 2) << "the walk may go on from where it was";
  EXPECT_EQ(memcmp(&slot, &untouched, sizeof slot), 0);
  EXPECT_EQ(cardType, -1);
  standin::ClearFaults();
  FlushViewOfFile(table_.View(), 0);
  std::vector<uint8_t> bytes = FileBytes();
  EXPECT_EQ(bytes, image) << "no mark, no repair";
  EXPECT_EQ(table_.GetNext(&pos, &slot), 1);
}
