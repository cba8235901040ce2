// Every bound the library keeps, with one case exactly on it and one just
// past it: the checks of registration, the event queue and the host-name
// map, the widths texts are kept at, the positions kept in headers, the
// table's last positions, and the log record's fields and whole records.

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "hostnameset.h"
#include "log_image.h"
#include "table_image.h"

using tableimage::MakeSlot;
using tableimage::PutSlot;
using tableimage::PutStatus;

using testsupport::IntAt;
using testsupport::PutInt;

namespace {

std::string Text(size_t length, char fill = 'x') { return std::string(length, fill); }

class LimitsTest : public tableimage::ChangeFixture {};


}  // namespace

// The checks of a registration, and of an event, on and just past each
// bound. A text accepted at its check's bound is kept at its field's width.
TEST_F(LimitsTest, RegistrationAndEventChecksOnTheirBounds) {
  OpenWith(tableimage::NewTable());
  const struct {
    const char* what;
    std::string ip;
    std::string cardNo;
    std::string customerName;
    int32_t cardType;
    int32_t result;
  } cases[] = {
      {"ip of 19", Text(19, '1'), "C", "A", 7, 0},
      {"ip of 20", Text(20, '2'), "C", "A", 7, 1},
      {"card number of 18", "10.0.0.1", Text(18, 'c'), "A", 7, 0},
      {"card number of 19", "10.0.0.2", Text(19, 'c'), "A", 7, 5},
      {"card number of 1", "10.0.0.3", "c", "A", 7, 0},
      {"card number of 0", "10.0.0.4", "", "A", 7, 5},
      {"customer name of 30", "10.0.0.5", "C", Text(30, 'n'), 7, 0},
      {"customer name of 31", "10.0.0.6", "C", Text(31, 'n'), 7, 3},
      {"customer name of 1", "10.0.0.7", "C", "n", 7, 0},
      {"customer name of 0", "10.0.0.8", "C", "", 7, 3},
      {"card type 1", "10.0.0.9", "C", "A", 1, 0},
      {"card type 0", "10.0.0.10", "C", "A", 0, 4},
      {"card type 100", "10.0.0.11", "C", "A", 100, 0},
      {"card type 101", "10.0.0.12", "C", "A", 101, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_.RegisterUser(c.ip.c_str(), "pc", c.customerName.c_str(), c.cardType, c.cardNo.c_str(), 1,
                                  nullptr, 0, nullptr, nullptr, 0),
              c.result)
        << c.what;
    EXPECT_EQ(table_.Service().Append(1, c.ip.c_str(), "pc", c.customerName.c_str(), c.cardType, c.cardNo.c_str(), 1,
                                      0, nullptr, 0, nullptr, nullptr),
              c.result)
        << c.what << " (event)";
  }
}

// Each text of a slot on its width and one past it: kept whole, or cut to
// the width, and always followed by a zero byte in the slot.
TEST_F(LimitsTest, SlotTextsAreKeptUpToTheirWidth) {
  OpenWith(tableimage::NewTable());
  const struct {
    const char* what;
    size_t width;
    size_t offset;  // in the slot
  } fields[] = {
      {"hostName", 10, offsetof(OnlineSlot, hostName)}, {"icNo", 18, offsetof(OnlineSlot, icNo)},
      {"extCode", 7, offsetof(OnlineSlot, extCode)},    {"extText", 30, offsetof(OnlineSlot, extText)},
      {"ip", 18, offsetof(OnlineSlot, ip)},
  };
  int n = 0;
  for (const auto& f : fields) {
    for (size_t length : {f.width, f.width + 1}) {
      SCOPED_TRACE(std::string(f.what) + " of " + std::to_string(length));
      std::string text = Text(length, static_cast<char>('a' + n));
      std::string ip = "10.1.0." + std::to_string(++n);
      bool isIp = std::string(f.what) == "ip";
      if (isIp) ip = text;
      std::string host = std::string(f.what) == "hostName" ? text : "pc";
      std::string ic = std::string(f.what) == "icNo" ? text : "";
      std::string code = std::string(f.what) == "extCode" ? text : "";
      std::string ext = std::string(f.what) == "extText" ? text : "";
      ASSERT_EQ(table_.RegisterUser(ip.c_str(), host.c_str(), "A", 7, "C", 1, ic.c_str(), 0, code.c_str(),
                                    ext.c_str(), 0),
                0);
      OnlineSlot slot;
      std::string key = isIp ? text.substr(0, f.width) : ip;
      ASSERT_EQ(table_.FindByIP(key.c_str(), &slot, 0), 1);
      const char* field = reinterpret_cast<const char*>(&slot) + f.offset;
      EXPECT_EQ(std::string(field, f.width), text.substr(0, f.width));
      EXPECT_EQ(field[f.width], '\0');
    }
  }
}

// The host-name map's checks and widths on their bounds.
TEST_F(LimitsTest, HostNameChecksAndWidthsOnTheirBounds) {
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  const struct {
    const char* what;
    std::string ip;
    std::string name;
    int32_t result;
    std::string stored;  // what GetName then gives, "" when not found
  } cases[] = {
      {"address of 18", Text(18, '1'), "pc", 0, "pc"},
      {"address of 19, kept as 18", Text(19, '2'), "pc", 0, ""},
      {"address of 20", Text(20, '3'), "pc", 1, ""},
      {"name of 15", "10.0.0.1", Text(15, 'a'), 0, Text(15, 'a')},
      {"name of 16", "10.0.0.2", Text(16, 'b'), 0, Text(15, 'b')},
      {"name of 30", "10.0.0.3", Text(30, 'c'), 0, Text(15, 'c')},
      {"name of 31", "10.0.0.4", Text(31, 'd'), 2, ""},
      {"name of 1", "10.0.0.5", "e", 0, "e"},
      {"name of 0", "10.0.0.6", "", 2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hosts.Insert(c.ip.c_str(), c.name.c_str()), c.result) << c.what;
    char name[20] = {};
    int32_t found = hosts.GetName(c.ip.c_str(), name, sizeof name);
    EXPECT_EQ(found == HostNameMap::kFound ? std::string(name) : "", c.stored) << c.what;
  }
}

// Positions kept in a map's header: the last record's index is used as it
// is, the record count itself and anything past it are brought back among
// the records.
TEST_F(LimitsTest, PositionsOnTheLastRecordAndOnTheRecordCount) {
  const struct {
    int32_t stored;
    int32_t used;  // the record it stands for
  } cases[] = {{999, 999}, {1000, 0}, {-1, 999}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    testsupport::TempPrefix prefix;
    testsupport::MakeDirectory(prefix.path() + "/system32");
    std::vector<uint8_t> events(167141, 0);
    PutInt(events, 0, c.stored);  // writePos
    PutInt(events, 4, c.stored);  // readPos: an empty queue
    testsupport::WriteBytes(prefix.SystemFile("service_map.sys"), events);
    std::vector<uint8_t> names(35129, 0);
    PutInt(names, 0, c.stored);  // nextPos
    testsupport::WriteBytes(prefix.SystemFile("HostName_map.sys"), names);

    ServiceMap service;
    HostNameMap hosts;
    ASSERT_TRUE(service.Init());
    ASSERT_TRUE(hosts.Init());
    HostMachInfo event;
    EXPECT_FALSE(service.TakeNext(&event)) << "empty";
    ASSERT_EQ(service.Append(1, "10.0.0.1", "pc", "A", 7, "CARD", 1, 0, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(hosts.Insert("10.0.0.1", "pc-1"), 0);
    std::vector<uint8_t> eventBytes = testsupport::ReadBytes(prefix.SystemFile("service_map.sys"));
    std::vector<uint8_t> nameBytes = testsupport::ReadBytes(prefix.SystemFile("HostName_map.sys"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&eventBytes[140 + 167 * c.used + 69])), "CARD");
    EXPECT_EQ(IntAt(eventBytes, 0), (c.used + 1) % 1000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&nameBytes[128 + 35 * c.used])), "10.0.0.1");
    EXPECT_EQ(IntAt(nameBytes, 0), (c.used + 1) % 1000);
    ASSERT_TRUE(service.TakeNext(&event));
    EXPECT_STREQ(event.user.cardNo, "CARD");
  }
}

// The table's last positions: registration takes position 2397 and never
// 2398; lookups and walks reach position 2398, the last inside the file.
TEST_F(LimitsTest, TheTablesLastPositions) {
  std::vector<uint8_t> image = tableimage::NewTable();
  for (int position = 0; position < 2397; ++position) {
    PutSlot(image, position, MakeSlot({'$', ("10.1." + std::to_string(position)).c_str(), "pc", "A", 3, "C"}));
  }
  OpenWith(image);
  EXPECT_EQ(table_.RegisterUser("10.9.9.1", "pc", "A", 3, "LAST", 1, nullptr, 0, nullptr, nullptr, 0), 0);
  OnlineSlot slot;
  ASSERT_EQ(table_.FindByIP("10.9.9.1", &slot, 0), 1);
  int pos = 2398;  // slot position 2397
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.cardNo, "LAST");
  EXPECT_EQ(pos, 2399);
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0) << "position 2398 is free: the end of the walk";
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(table_.RegisterUser("10.9.9.2", "pc", "A", 3, "C", 1, nullptr, 0, nullptr, nullptr, 0), 9);
  EXPECT_EQ(table_.View()[200 + 200 * 2398], '#');
  EXPECT_EQ(table_.CountOnline(), 2398);

  // A used slot in the last position (another writer's, or damage) is
  // still inside the file: found, walked to, and the walk ends after it.
  ASSERT_TRUE(table_.Lock());
  memcpy(table_.View() + 200 + 200 * 2398, &slot, sizeof slot);
  memcpy(table_.View() + 200 + 200 * 2398 + 1, "10.9.9.3", 9);
  table_.Unlock();
  ASSERT_EQ(table_.FindByIP("10.9.9.3", &slot, 0), 1);
  pos = 2399;
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.ip, "10.9.9.3");
  EXPECT_EQ(pos, 2400);
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0) << "past the last position";
  EXPECT_EQ(pos, 0);
}

// The log record's texts on their widths (one less than the field) and one
// past them.
TEST_F(LimitsTest, LogRecordTextsOnTheirWidths) {
  ASSERT_TRUE(log_.Init());
  const struct {
    size_t length;
    size_t kept;
  } hostCases[] = {{29, 29}, {30, 29}}, icCases[] = {{19, 19}, {20, 19}};
  for (size_t n = 0; n < 2; ++n) {
    std::string text = Text(hostCases[n].length, 't');
    std::string ic = Text(icCases[n].length, 'i');
    ASSERT_TRUE(log_.WriteRecord(text.c_str(), 1, text.c_str(), 0x0100000A, text.c_str(), 1, ic.c_str(), 0));
  }
  ASSERT_TRUE(log_.OpenDay(false, 0));
  int32_t pos = log_.FirstPos();
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const ClientRegItem* item = log_.NextRecord(&pos);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->hostName), Text(hostCases[n].kept, 't'));
    EXPECT_EQ(std::string(item->customerName), Text(hostCases[n].kept, 't'));
    EXPECT_EQ(std::string(item->cardNo), Text(hostCases[n].kept, 't'));
    EXPECT_EQ(std::string(item->icNo), Text(icCases[n].kept, 'i'));
  }
  log_.Close();
}

// A record is whole only when every one of its 150 bytes is in the file:
// a file one byte short of its last record shows one record less.
TEST_F(LimitsTest, LogRecordsAreWholeOnlyToTheirLastByte) {
  ASSERT_TRUE(log_.Init());
  char day[16];
  time_t now = time(nullptr);
  strftime(day, sizeof day, "%Y%m%d", localtime(&now));
  std::string today = prefix_.path() + "/system32/RLog/u" + day + ".rhg";
  ASSERT_TRUE(log_.OpenDay(true, 0));  // the day's file, made by the log
  log_.Close();
  const struct {
    size_t size;
    int records;
  } cases[] = {{100 + 2 * 150, 2}, {100 + 2 * 150 - 1, 1}, {250, 1}, {249, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> file = logimage::LogFile(2);
    file.resize(c.size);
    testsupport::WriteBytes(today, file);
    ASSERT_TRUE(log_.OpenDay(false, 0));
    int records = 0;
    for (int32_t pos = log_.FirstPos(); pos != 0 && log_.NextRecord(&pos) != nullptr;) ++records;
    log_.Close();
    EXPECT_EQ(records, c.records);
  }
}

// Table files around the smallest sizes: one shorter than its header is
// refused; a header alone, or with only the inert first position, takes
// nobody; the first position that can be taken is never the last one.
TEST(TableSizeLimitsTest, TheSmallestTables) {
  const struct {
    size_t size;
    bool opens;
    int positions;
    int registrations;
  } cases[] = {{199, false, 0, 0}, {200, true, 0, 0}, {399, true, 0, 0},
               {400, true, 1, 0},  {600, true, 2, 0}, {800, true, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::TempPrefix prefix;
    testsupport::MakeDirectory(prefix.path() + "/system32");
    std::vector<uint8_t> image = tableimage::NewTable(c.size);
    testsupport::WriteBytes(prefix.TablePath(), image);
    OnlineInfoTable table;
    ASSERT_EQ(table.Init(), c.opens);
    if (!c.opens) continue;
    ASSERT_TRUE(table.Service().Init());
    EXPECT_EQ(table.ViewSlots(), c.positions);
    int registered = 0;
    while (registered < 5 && table.RegisterUser(("10.0.0." + std::to_string(registered)).c_str(), "pc", "A", 3, "C",
                                                1, nullptr, 0, nullptr, nullptr, 0) == 8) {
      ++registered;  // 8: no log here, but registered
    }
    EXPECT_EQ(registered, c.registrations);
    EXPECT_EQ(table.CountOnline(), c.registrations);
    if (c.positions > 0) {
      FlushViewOfFile(table.View(), 0);
      EXPECT_EQ(testsupport::ReadBytes(prefix.TablePath())[200 + 200 * (c.positions - 1)], '#')
          << "the last position is free (400 bytes: made so by the end-marker repair)";
    }
    table.Unmap();
  }
}
