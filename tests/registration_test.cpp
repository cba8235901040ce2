// Registering and removing users in the table: checks, the choice of slot,
// the bytes written, the events queued and the log records written.

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "table_image.h"
#include "winapi.h"

using tableimage::MakeSlot;
using tableimage::PutSlot;
using tableimage::PutStatus;

namespace {

class RegistrationTest : public tableimage::ChangeFixture {
 protected:
  int32_t Register(const char* ip, const char* cardNo = "CARD-1", int32_t cardType = 7,
                   const char* customerName = "Ann Lee", int32_t loginTime = 1700000000) {
    return table_.RegisterUser(ip, "pc-01", customerName, cardType, cardNo, loginTime, "IC-1", 2, "EC", "ext", 0);
  }
  std::vector<HostMachInfo> TakeEvents() {
    std::vector<HostMachInfo> events;
    HostMachInfo event;
    while (table_.Service().TakeNext(&event)) events.push_back(event);
    return events;
  }
  std::vector<ClientRegItem> LogRecords() {
    std::vector<ClientRegItem> records;
    if (!log_.OpenDay(false, 0)) return records;
    int32_t pos = log_.FirstPos();
    while (pos != 0) {
      const ClientRegItem* item = log_.NextRecord(&pos);
      if (item == nullptr) break;
      records.push_back(*item);
    }
    log_.Close();
    return records;
  }
};

}  // namespace

TEST_F(RegistrationTest, FirstRegistrationTakesPositionOneAndIsAnnouncedAndLogged) {
  OpenWith(tableimage::NewTable());
  ASSERT_EQ(table_.RegisterUser("192.168.1.20", "host-name-longer", "Ann Lee", 7, "CARD-1", 1700000000, "IC-1", 2,
                                "EC", "ext", 1),
            0);
  EXPECT_EQ(table_.GetFirstPos(), 2);
  EXPECT_EQ(table_.CountOnline(), 1);
  EXPECT_EQ(table_.Header()->registCount, 1);

  FlushViewOfFile(table_.View(), 0);
  std::vector<uint8_t> bytes = FileBytes();
  OnlineSlot stored;
  memcpy(&stored, bytes.data() + 400, sizeof stored);
  OnlineSlot expected = MakeSlot({'$', "192.168.1.20", "host-name-", "Ann Lee", 7, "CARD-1", "IC-1", 1700000000, 1, 0,
                                  2, "EC", "ext"});
  EXPECT_EQ(memcmp(&stored, &expected, sizeof stored), 0) << "the whole slot, byte for byte";

  std::vector<HostMachInfo> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].online, 1);
  EXPECT_EQ(int32_t{events[0].onlineTime}, 1700000000);
  EXPECT_EQ(int32_t{events[0].offlineTime}, 0);
  EXPECT_STREQ(events[0].user.hostName, "host-name-");

  std::vector<ClientRegItem> records = LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].hostName, "host-name-longer") << "the log keeps the caller's own text";
  EXPECT_EQ(records[0].online, 1);
  EXPECT_EQ(records[0].cardType, 7);
  const uint8_t address[4] = {192, 168, 1, 20};
  EXPECT_EQ(memcmp(&records[0].ipAddress, address, 4), 0);
}

TEST_F(RegistrationTest, ChecksComeFirstInTheirOrderAndChangeNothing) {
  OpenWith(tableimage::NewTable());
  std::vector<uint8_t> before = FileBytes();
  const std::string ip20(20, '1'), ip19(19, '2'), card19(19, 'c'), card18(18, 'c'), name31(31, 'n');
  struct Case {
    const char* ip;
    const char* cardNo;
    const char* customerName;
    int32_t cardType;
    int32_t result;
  };
  const Case failing[] = {
      {ip20.c_str(), "", "", 0, 1},          {"10.0.0.1", "", "", 0, 5},
      {"10.0.0.1", card19.c_str(), "A", 7, 5}, {"10.0.0.1", "C", "", 7, 3},
      {"10.0.0.1", "C", name31.c_str(), 7, 3}, {"10.0.0.1", "C", "A", 0, 4},
      {"10.0.0.1", "C", "A", 101, 4},
  };
  for (const Case& c : failing) {
    EXPECT_EQ(table_.RegisterUser(c.ip, "pc", c.customerName, c.cardType, c.cardNo, 1, nullptr, 0, nullptr, nullptr,
                                  0),
              c.result)
        << c.ip << " " << c.cardNo << " " << c.customerName << " " << c.cardType;
  }
  FlushViewOfFile(table_.View(), 0);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(LogRecords().empty());

  EXPECT_EQ(table_.RegisterUser(ip19.c_str(), "pc", "A", 1, card18.c_str(), 1, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(table_.RegisterUser("10.0.0.2", "pc", "A", 100, "C", 1, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(UsedSlotsOf(ip19.substr(0, 18).c_str()), 1) << "a 19-character address is kept as 18";
}

TEST_F(RegistrationTest, ReRegistrationReplacesAndDeletedSlotsAreReusedLowestFirst) {
  OpenWith(tableimage::NewTable());
  ASSERT_EQ(Register("10.0.0.1", "A-1"), 0);  // position 1
  ASSERT_EQ(Register("10.0.0.2", "B-1"), 0);  // position 2
  ASSERT_EQ(Register("10.0.0.1", "A-2"), 0);  // its own slot again
  EXPECT_EQ(UsedSlotsOf("10.0.0.1"), 1);
  OnlineSlot slot;
  ASSERT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 1);
  EXPECT_STREQ(slot.cardNo, "A-2");
  EXPECT_EQ(table_.GetFirstPos(), 2) << "position 1, not a new one";
  EXPECT_EQ(table_.Header()->registCount, 3);
  std::vector<HostMachInfo> events = TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  for (const HostMachInfo& event : events) EXPECT_EQ(event.online, 1) << "no removal event for a replacement";

  ASSERT_EQ(table_.RemoveUser("10.0.0.1", 1700000100), 0);
  ASSERT_EQ(Register("10.0.0.3", "C-1"), 0);
  ASSERT_EQ(table_.FindByIP("10.0.0.3", &slot, 0), 1);
  int pos = 2;
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.ip, "10.0.0.3") << "the deleted slot at position 1 is taken before the next free one";
}

TEST_F(RegistrationTest, RemovalMarksEverySlotOfTheAddressAndAnnouncesTheFirstOnce) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.9", "low", "Ann", 3, "C-LOW", "IC-L", 111}));
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.8", "other", "Bob", 3, "C-O"}));
  PutSlot(image, 3, MakeSlot({'$', "10.0.0.9", "high", "Cy", 4, "C-HIGH", "", 222}));
  image[200 + 200 * 1 + 101] = 0x55;  // the reserved byte that removal clears
  OpenWith(image);

  ASSERT_EQ(table_.RemoveUser("10.0.0.9", 1700000500), 0);
  FlushViewOfFile(table_.View(), 0);
  std::vector<uint8_t> bytes = FileBytes();
  for (int position : {1, 3}) {
    std::vector<uint8_t> expected(image.begin() + 200 + 200 * position, image.begin() + 400 + 200 * position);
    expected[0] = '%';
    expected[100] = '%';
    expected[101] = 0;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 200 + 200 * position, bytes.begin() + 400 + 200 * position),
              expected)
        << position;
  }
  EXPECT_EQ(table_.CountOnline(), 1);

  std::vector<HostMachInfo> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].online, 0);
  EXPECT_STREQ(events[0].user.hostName, "low");
  EXPECT_EQ(int32_t{events[0].onlineTime}, 111);
  EXPECT_EQ(int32_t{events[0].offlineTime}, 1700000500);
  std::vector<ClientRegItem> records = LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].online, 0);
  EXPECT_STREQ(records[0].customerName, "Ann");
  EXPECT_STREQ(records[0].cardNo, "C-LOW");
  EXPECT_EQ(records[0].cardType, 3);
  EXPECT_STREQ(records[0].icNo, "IC-L");
  const uint8_t address[4] = {10, 0, 0, 9};
  EXPECT_EQ(memcmp(&records[0].ipAddress, address, 4), 0);
  EXPECT_EQ(table_.Header()->registCount, 0) << "removal counts nothing";

  std::vector<uint8_t> after = FileBytes();
  EXPECT_EQ(table_.RemoveUser("10.0.0.9", 1), 0) << "nobody there: success, nothing done";
  FlushViewOfFile(table_.View(), 0);
  EXPECT_EQ(FileBytes(), after);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(LogRecords().size(), 1u);
}

TEST_F(RegistrationTest, FullTableTakesNobodyAndChangesNothing) {
  std::vector<uint8_t> image = tableimage::NewTable();
  for (int position = 0; position < 2398; ++position) {
    PutSlot(image, position, MakeSlot({'$', ("10.1." + std::to_string(position)).c_str(), "pc", "Ann", 3, "C"}));
  }
  PutStatus(image, 5, 'x');  // inert slots are never reused either
  OpenWith(image);
  EXPECT_EQ(Register("10.9.9.9"), 9);
  FlushViewOfFile(table_.View(), 0);
  EXPECT_EQ(FileBytes(), image);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(LogRecords().empty());
  EXPECT_EQ(Register("10.1.7"), 0) << "an address already there reuses its own slot";
}

TEST_F(RegistrationTest, ZeroLoginTimeIsNow) {
  OpenWith(tableimage::NewTable());
  int32_t before = static_cast<int32_t>(time(nullptr));
  ASSERT_EQ(Register("10.0.0.1", "C", 7, "Ann", 0), 0);
  int32_t after = static_cast<int32_t>(time(nullptr));
  int32_t stored = 0;
  ASSERT_EQ(table_.QueryUsed("10.0.0.1", nullptr, nullptr, &stored), 1);
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);
}

TEST_F(RegistrationTest, TimedOutRegistrationAndRemovalChangeNothingAndSaySo) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C"}));
  OpenWith(image);
  FlushViewOfFile(table_.View(), 0);
  std::vector<uint8_t> before = FileBytes();
  standin::ArmFault(standin::Fault::kMutexWait, 0, standin::kForever, WAIT_TIMEOUT);
  EXPECT_EQ(Register("10.0.0.2"), OnlineInfoTable::kNoSlot);
  EXPECT_EQ(table_.RemoveUser("10.0.0.1", 5), OnlineInfoTable::kNoView);
  standin::ClearFaults();
  FlushViewOfFile(table_.View(), 0);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(LogRecords().empty());
}

TEST_F(RegistrationTest, UnwritableLogGivesEightAndTheUserStaysRegistered) {
  // The log directory's place is taken by a file, so no day's file can be made.
  std::string registryKey = prefix_.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar";
  testsupport::MakeDirectory(registryKey);
  std::string blocked = prefix_.path() + "/blocked";
  testsupport::WriteBytes(blocked, {'x'});
  testsupport::WriteBytes(registryKey + "/LogPath", std::vector<uint8_t>(blocked.begin(), blocked.end()));
  OpenWith(tableimage::NewTable());
  EXPECT_EQ(Register("10.0.0.1"), 8);
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 1);
  EXPECT_EQ(TakeEvents().size(), 1u) << "the event was queued before the log was written";
}

TEST_F(RegistrationTest, ADeletedSlotBeforeTheOldOneIsTakenAndTheOldOneRemoved) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'%', "10.0.0.5", "gone", "Old", 3, "C"}));
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.7", "old", "Ann", 3, "C"}));
  PutSlot(image, 3, MakeSlot({'$', "10.0.0.7", "older", "Ann", 3, "C"}));
  OpenWith(image);
  ASSERT_EQ(Register("10.0.0.7", "NEW"), 0);
  EXPECT_EQ(UsedSlotsOf("10.0.0.7"), 1);
  OnlineSlot slot;
  int pos = table_.GetFirstPos();
  EXPECT_EQ(pos, 2);
  ASSERT_EQ(table_.GetNext(&pos, &slot), 1);
  EXPECT_STREQ(slot.cardNo, "NEW") << "the deleted slot at position 1";
  EXPECT_EQ(table_.GetNext(&pos, &slot), 0) << "both old slots removed";
}

TEST_F(RegistrationTest, EveryChangeSignalsItsTime) {
  OpenWith(tableimage::NewTable());
  std::string side = prefix_.TablePath() + "_";
  struct stat info;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(unlink(side.c_str()), 0) << "the removal makes it anew";
    }
    int32_t before = static_cast<int32_t>(time(nullptr));
    if (round == 0) {
      ASSERT_EQ(Register("10.0.0.1"), 0);
    } else {
      ASSERT_EQ(table_.RemoveUser("10.0.0.1", 1), 0);
    }
    std::vector<uint8_t> signal = testsupport::ReadBytes(side);
    ASSERT_EQ(signal.size(), 4u) << round;
    int32_t stamped;
    memcpy(&stamped, signal.data(), sizeof stamped);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, static_cast<int32_t>(time(nullptr)));
    ASSERT_EQ(stat(prefix_.TablePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, stamped) << "the table file's last-write time";
  }
}

TEST_F(RegistrationTest, RemovalWhoseLogCannotBeWrittenStillRemoves) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C"}));
  OpenWith(image);
  table_.UseLog(nullptr);
  EXPECT_EQ(table_.RemoveUser("10.0.0.1", 5), 0);
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 0);
  EXPECT_EQ(TakeEvents().size(), 1u);
}

// A table file of another size, or a legacy one that could not be enlarged,
// is filled to the end: its last whole position is never taken, so that it
// stays free and ends every scan, and nobody is lost to the end-marker
// repair.
TEST_F(RegistrationTest, ShortTableFilledToItsEndKeepsItsLastPositionFree) {
  const struct {
    size_t size;
    bool blockEnlargement;
    int wholePositions;
  } cases[] = {
      {100000, false, 499},  // another size: capacity 2398, bounded by the view
      {100100, false, 499},  // and a partial position after the last whole one
      {1000, false, 4},
      {60000, true, 299},  // legacy, its enlargement refused: capacity 298
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::TempPrefix prefix;
    std::vector<uint8_t> image = tableimage::NewTable(c.size);
    int prefilled = c.wholePositions - 4;  // positions 1..prefilled hold others
    for (int position = 1; position <= prefilled; ++position) {
      PutSlot(image, position, MakeSlot({'$', ("10.1." + std::to_string(position)).c_str(), "pc", "Ann", 3, "C"}));
    }
    testsupport::MakeDirectory(prefix.path() + "/system32");
    testsupport::WriteBytes(prefix.TablePath(), image);
    OnlineInfoTable table;
    ClientRegLog log;
    if (c.blockEnlargement) standin::ArmFault(standin::Fault::kCreateFileA, 0, 1, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(table.Init());
    standin::ClearFaults();
    ASSERT_TRUE(table.Service().Init());
    ASSERT_TRUE(log.Init());
    table.UseLog(&log);
    ASSERT_EQ(table.ViewSlots(), c.wholePositions);

    int registered = 0;
    for (int n = 0; n < 10; ++n) {
      int32_t result = table.RegisterUser(("10.2." + std::to_string(n)).c_str(), "pc", "Bo", 3, "C", 1, nullptr, 0,
                                          nullptr, nullptr, 0);
      if (result == OnlineInfoTable::kNoSlot) break;
      ASSERT_EQ(result, 0);
      ++registered;
    }
    EXPECT_EQ(registered, 2) << "the two positions before the last";
    EXPECT_EQ(table.CountOnline(), prefilled + 2) << "nobody lost to the end-marker repair";
    EXPECT_EQ(table.GetFirstPos(), 2);
    OnlineSlot slot;
    EXPECT_EQ(table.FindByIP("10.2.1", &slot, 0), 1);
    FlushViewOfFile(table.View(), 0);
    std::vector<uint8_t> bytes = testsupport::ReadBytes(prefix.TablePath());
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[200 + 200 * (c.wholePositions - 1)], '#') << "the last whole position";
    table.Unmap();
  }
}

TEST_F(RegistrationTest, RegistrationCountWrapsAround) {
  std::vector<uint8_t> image = tableimage::NewTable();
  const int32_t kLargest = 2147483647;
  memcpy(image.data(), &kLargest, sizeof kLargest);
  OpenWith(image);
  ASSERT_EQ(Register("10.0.0.1"), 0);
  EXPECT_EQ(table_.Header()->registCount, -2147483647 - 1);
  ASSERT_EQ(Register("10.0.0.2"), 0);
  EXPECT_EQ(table_.Header()->registCount, -2147483647);
}

// A fresh host: nothing made by hand. The table, the event queue and the
// day's log are created wherever the log is configured to go, also from the
// root of the current drive, and also on a file system that refuses to
// rename without replacing.
TEST(FreshHostTest, EverythingIsCreatedWhereverTheLogGoes) {
  const struct {
    const char* what;
    bool setLogPath;
    std::string logPath;
    const char* logFolder;  // under the prefix
    bool refuseNoReplace;
  } cases[] = {
      {"no value", false, "", "/system32/RLog", false},
      {"empty value: the root of the current drive", true, "", "/drive_c", false},
      {"from the root of the current drive", true, "\\logs\\rlog", "/drive_c/logs/rlog", false},
      {"renames that cannot promise not to replace", false, "", "/system32/RLog", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempPrefix prefix;
    if (c.setLogPath) {
      std::string key = prefix.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar";
      testsupport::MakeDirectory(key);
      testsupport::WriteBytes(key + "/LogPath", std::vector<uint8_t>(c.logPath.begin(), c.logPath.end()));
    }
    if (c.refuseNoReplace) standin::ArmFault(standin::Fault::kRenameNoReplace, 0, standin::kForever, 0);
    OnlineInfoTable table;
    ClientRegLog log;
    ASSERT_TRUE(table.Init());
    ASSERT_TRUE(table.Service().Init());
    ASSERT_TRUE(log.Init());
    table.UseLog(&log);
    EXPECT_EQ(table.RegisterUser("10.0.0.1", "pc", "Ann", 3, "C", 0, nullptr, 0, nullptr, nullptr, 0), 0);
    standin::ClearFaults();
    EXPECT_EQ(testsupport::FileSize(prefix.TablePath()), 480000);
    char day[16];
    time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y%m%d", localtime(&now));
    EXPECT_EQ(testsupport::FileSize(prefix.path() + c.logFolder + "/u" + day + ".rhg"), 250);
    table.Unmap();
  }
}
