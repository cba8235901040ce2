// The side maps on their own: files, the event queue, the host names,
// damaged files and time-outs, read back from the files.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostnameset.h"
#include "mapparamset.h"
#include "standin_testing.h"
#include "support.h"

using standin::ArmFault;
using standin::Fault;

using testsupport::IntAt;
using testsupport::PutInt;

namespace {

class SideMapTest : public ::testing::Test {
 protected:
  void TearDown() override { standin::ClearFaults(); }
  std::string ServicePath() const { return prefix_.SystemFile("service_map.sys"); }
  std::string HostPath() const { return prefix_.SystemFile("HostName_map.sys"); }
  void WriteMapFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    testsupport::MakeDirectory(prefix_.path() + "/system32");
    testsupport::WriteBytes(path, bytes);
  }
  uint8_t Append(ServiceMap& map, const std::string& cardNo, int32_t loginTime = 1000, uint8_t online = 1) {
    return map.Append(online, "10.0.0.1", "pc-01", "Ann", 7, cardNo.c_str(), loginTime, 0, "IC-1", 5, "EC",
                      "ext text");
  }

  testsupport::TempPrefix prefix_;
};


std::vector<uint8_t> NewMapImage(const SharedMapLayout& layout, size_t size) {
  std::vector<uint8_t> image(size, 0);
  PutInt(image, layout.createMarkOffset, 1);
  return image;
}

}  // namespace

TEST_F(SideMapTest, NewFilesAreZeroButTheirCreateMark) {
  ServiceMap service;
  HostNameMap hosts;
  ASSERT_TRUE(service.Init());
  ASSERT_TRUE(hosts.Init());
  EXPECT_EQ(testsupport::ReadBytes(ServicePath()), NewMapImage(servicemap::kLayout, 167141));
  EXPECT_EQ(testsupport::ReadBytes(HostPath()), NewMapImage(hostnamemap::kLayout, 35129));
}

TEST_F(SideMapTest, AnEventIsTakenOnceWithItsFields) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  HostMachInfo info;
  EXPECT_FALSE(map.TakeNext(&info));
  ASSERT_EQ(map.Append(1, "192.168.100.200", "host-name-long", "Ann Lee", 7, "CARD-1", 1000, 0, "IC-1", 5, "CODE",
                       "ext"),
            0);

  std::vector<uint8_t> bytes = testsupport::ReadBytes(ServicePath());
  EXPECT_EQ(IntAt(bytes, 0), 1) << "writePos";
  EXPECT_EQ(IntAt(bytes, 4), 0) << "readPos";
  HostMachRecord stored;
  memcpy(&stored, bytes.data() + 140, sizeof stored);
  EXPECT_STREQ(stored.ip, "192.168.100.200");
  EXPECT_STREQ(stored.hostName, "host-name-") << "cut at 10";
  EXPECT_EQ(int32_t{stored.cardType}, 7);
  EXPECT_EQ(int32_t{stored.loginTime}, 1000);
  EXPECT_EQ(int32_t{stored.logoutTime}, 0);
  EXPECT_EQ(stored.extFlag, 5);
  EXPECT_EQ(stored.online, 1);

  memset(&info, 0xAB, sizeof info);
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.ip, "192.168.100.200");
  EXPECT_STREQ(info.user.customerName, "Ann Lee");
  EXPECT_STREQ(info.user.cardNo, "CARD-1");
  EXPECT_STREQ(info.user.icNo, "IC-1");
  EXPECT_STREQ(info.user.extCode, "CODE");
  EXPECT_EQ(info.online, 1);
  EXPECT_EQ(int32_t{info.onlineTime}, 1000);
  EXPECT_EQ(int32_t{info.offlineTime}, 0);
  for (size_t offset : {18, 29, 60, 83, 106, 115, 146}) {
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&info)[offset], 0) << offset;
  }
  EXPECT_FALSE(map.TakeNext(&info));
  EXPECT_EQ(IntAt(testsupport::ReadBytes(ServicePath()), 4), 1) << "readPos moved";
}

TEST_F(SideMapTest, AppendChecksItsArgumentsInOrderAndWritesNothingOnFailure) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  std::vector<uint8_t> before = testsupport::ReadBytes(ServicePath());
  struct Case {
    const char* ip;
    const char* customerName;
    int32_t cardType;
    const char* cardNo;
    uint8_t code;
  };
  const std::string long20(20, '1'), long19(19, 'c'), long31(31, 'n');
  const Case cases[] = {
      {long20.c_str(), "", 0, "", 1},          {"10.0.0.1", "", 0, "", 5},
      {"10.0.0.1", "Ann", 7, long19.c_str(), 5}, {"10.0.0.1", "", 0, "C", 3},
      {"10.0.0.1", long31.c_str(), 7, "C", 3},   {"10.0.0.1", "Ann", 0, "C", 4},
      {"10.0.0.1", "Ann", 101, "C", 4},          {"10.0.0.1", nullptr, 7, "C", 3},
      {"10.0.0.1", "Ann", 7, nullptr, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map.Append(1, c.ip, "pc", c.customerName, c.cardType, c.cardNo, 1, 0, nullptr, 0, nullptr, nullptr),
              c.code)
        << c.ip << " / " << (c.customerName ? c.customerName : "null") << " / " << c.cardType;
  }
  EXPECT_EQ(testsupport::ReadBytes(ServicePath()), before);
  EXPECT_EQ(map.Append(1, std::string(19, '2').c_str(), nullptr, "A", 1, "C", 1, 0, nullptr, 0, nullptr, nullptr), 0)
      << "19 characters and the bounds 1 and 100 pass";
  EXPECT_EQ(map.Append(0, "", nullptr, "A", 100, std::string(18, 'c').c_str(), 1, 2, nullptr, 0, nullptr, nullptr),
            0);
}

TEST_F(SideMapTest, FullQueueKeepsThe999NewestEvents) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Append(map, "E" + std::to_string(i)), 0);
  HostMachInfo info;
  for (int i = 1; i < 1000; ++i) {
    ASSERT_TRUE(map.TakeNext(&info)) << i;
    EXPECT_EQ(std::string(info.user.cardNo), "E" + std::to_string(i));
  }
  EXPECT_FALSE(map.TakeNext(&info));
}

// Positions outside the records only come from a damaged file: each is
// brought back among the records, and the events there are still delivered.
TEST_F(SideMapTest, PositionsOutsideTheRecordsAreBroughtBack) {
  std::vector<uint8_t> image = NewMapImage(servicemap::kLayout, 167141);
  PutInt(image, 0, 1003);  // writePos: 3
  PutInt(image, 4, -999);  // readPos: 1
  for (int record = 0; record < 4; ++record) {
    HostMachRecord event;
    memset(&event, 0, sizeof event);
    snprintf(event.cardNo, sizeof event.cardNo, "R%d", record);
    memcpy(image.data() + 140 + 167 * record, &event, sizeof event);
  }
  WriteMapFile(ServicePath(), image);
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  HostMachInfo info;
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "R1");
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "R2");
  EXPECT_FALSE(map.TakeNext(&info));
  std::vector<uint8_t> bytes = testsupport::ReadBytes(ServicePath());
  EXPECT_EQ(IntAt(bytes, 0), 3);
  EXPECT_EQ(IntAt(bytes, 4), 3);

  std::vector<uint8_t> hostImage = NewMapImage(hostnamemap::kLayout, 35129);
  PutInt(hostImage, 0, 2005);
  WriteMapFile(HostPath(), hostImage);
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  ASSERT_EQ(hosts.Insert("10.0.0.5", "five"), 0);
  bytes = testsupport::ReadBytes(HostPath());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()) + 128 + 35 * 5), "10.0.0.5");
  EXPECT_EQ(IntAt(bytes, 0), 6);
}

TEST_F(SideMapTest, ShortFileIsGrownWithZerosKeepingItsBytes) {
  std::vector<uint8_t> image = NewMapImage(servicemap::kLayout, 10000);
  PutInt(image, 0, 1);
  HostMachRecord event;
  memset(&event, 0, sizeof event);
  strcpy(event.cardNo, "KEPT");
  event.online = 1;
  memcpy(image.data() + 140, &event, sizeof event);
  WriteMapFile(ServicePath(), image);
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  std::vector<uint8_t> bytes = testsupport::ReadBytes(ServicePath());
  ASSERT_EQ(bytes.size(), 167141u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + 10000, bytes.end(), [](uint8_t b) { return b == 0; }));
  HostMachInfo info;
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "KEPT");
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(Append(map, "X"), 0) << "every record is reachable now";
}

TEST_F(SideMapTest, ShortFileThatCannotBeGrownIsNotUsed) {
  std::vector<uint8_t> image = NewMapImage(hostnamemap::kLayout, 3000);
  WriteMapFile(HostPath(), image);
  HANDLE holder = CreateFileA(HostPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  HostNameMap hosts;
  EXPECT_FALSE(hosts.Init());
  CloseHandle(holder);
  EXPECT_EQ(testsupport::ReadBytes(HostPath()), image);
  char buffer[8] = "same";
  EXPECT_EQ(hosts.GetName("", buffer, sizeof buffer), HostNameMap::kNotFound);
  EXPECT_EQ(hosts.Insert("10.0.0.1", "pc"), HostNameMap::kNotStored);
  EXPECT_STREQ(buffer, "same");
}

TEST_F(SideMapTest, InitFailsWithoutItsMutexOrItsFile) {
  for (Fault failure : {Fault::kCreateMutexA, Fault::kMutexWait, Fault::kCreateFileA, Fault::kMapViewOfFile}) {
    testsupport::TempPrefix prefix;
    ServiceMap map;
    ArmFault(failure, 0, standin::kForever, WAIT_TIMEOUT);
    EXPECT_FALSE(map.Init()) << static_cast<int>(failure);
    standin::ClearFaults();
    HostMachInfo info;
    EXPECT_FALSE(map.TakeNext(&info));
    EXPECT_EQ(Append(map, "X"), ServiceMap::kNotQueued);
  }
}

TEST_F(SideMapTest, TimedOutOperationsChangeNothingAndReportIt) {
  ServiceMap map;
  HostNameMap hosts;
  ASSERT_TRUE(map.Init());
  ASSERT_TRUE(hosts.Init());
  ASSERT_EQ(Append(map, "E0"), 0);
  ASSERT_EQ(hosts.Insert("10.0.0.1", "pc"), 0);
  std::vector<uint8_t> serviceBefore = testsupport::ReadBytes(ServicePath());
  std::vector<uint8_t> hostsBefore = testsupport::ReadBytes(HostPath());

  ArmFault(Fault::kMutexWait, 0, standin::kForever, WAIT_TIMEOUT);
  HostMachInfo info;
  memset(&info, 0xAB, sizeof info);
  char buffer[8] = "same";
  EXPECT_EQ(Append(map, "E1"), ServiceMap::kNotQueued);
  EXPECT_FALSE(map.TakeNext(&info));
  EXPECT_EQ(info.online, 0xAB) << "the caller's record is left alone";
  EXPECT_EQ(hosts.Insert("10.0.0.2", "other"), HostNameMap::kNotStored);
  EXPECT_EQ(hosts.GetName("10.0.0.1", buffer, sizeof buffer), HostNameMap::kNotFound);
  EXPECT_STREQ(buffer, "same");
  standin::ClearFaults();

  EXPECT_EQ(testsupport::ReadBytes(ServicePath()), serviceBefore);
  EXPECT_EQ(testsupport::ReadBytes(HostPath()), hostsBefore);
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "E0");
}

TEST_F(SideMapTest, HostNamesAreReplacedInPlaceAndTheOldestAddressGoesFirst) {
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  char buffer[32];
  EXPECT_EQ(hosts.GetName("10.0.0.1", buffer, sizeof buffer), 1);
  ASSERT_EQ(hosts.Insert("10.0.0.1", "first"), 0);
  ASSERT_EQ(hosts.Insert("10.0.0.1", "second"), 0);
  ASSERT_EQ(hosts.GetName("10.0.0.1", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(IntAt(testsupport::ReadBytes(HostPath()), 0), 1) << "a replacement uses no new record";

  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(hosts.Insert(("10.1." + std::to_string(i)).c_str(), "n"), 0);
  EXPECT_EQ(hosts.GetName("10.0.0.1", buffer, sizeof buffer), 1) << "evicted by the 1001st address";
  EXPECT_EQ(hosts.GetName("10.1.1", buffer, sizeof buffer), 0);
  EXPECT_EQ(hosts.GetName("10.1.1000", buffer, sizeof buffer), 0);
  std::vector<uint8_t> bytes = testsupport::ReadBytes(HostPath());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()) + 128), "10.1.1000");
}

TEST_F(SideMapTest, HostNameChecksAndLimits) {
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  EXPECT_EQ(hosts.Insert(std::string(20, '1').c_str(), "pc"), 1);
  EXPECT_EQ(hosts.Insert(nullptr, "pc"), 1);
  EXPECT_EQ(hosts.Insert("10.0.0.1", ""), 2);
  EXPECT_EQ(hosts.Insert("10.0.0.1", nullptr), 2);
  EXPECT_EQ(hosts.Insert("10.0.0.1", std::string(31, 'n').c_str()), 2);
  EXPECT_EQ(IntAt(testsupport::ReadBytes(HostPath()), 0), 0) << "failed checks store nothing";

  ASSERT_EQ(hosts.Insert("10.0.0.1", "ABCDEFGHIJKLMNOPQRST"), 0);
  char buffer[32];
  ASSERT_EQ(hosts.GetName("10.0.0.1", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "ABCDEFGHIJKLMNO") << "20 characters keep 15";

  std::string nineteen(19, '9');
  ASSERT_EQ(hosts.Insert(nineteen.c_str(), "cut"), 0);
  ASSERT_EQ(hosts.Insert(nineteen.c_str(), "cut"), 0);
  EXPECT_EQ(hosts.GetName(nineteen.c_str(), buffer, sizeof buffer), 1) << "stored as 18 characters";
  EXPECT_EQ(IntAt(testsupport::ReadBytes(HostPath()), 0), 3) << "each insert used a new record";
}

TEST_F(SideMapTest, GetNameWritesLikeSnprintfAndNeverTheLastByte) {
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  ASSERT_EQ(hosts.Insert("10.0.0.1", "FIFTEEN-CHARS-X"), 0);
  struct Case {
    int32_t size;
    int32_t result;
    std::string written;  // the buffer afterwards, all 20 bytes
  };
  const std::string fill(20, '#');
  const Case cases[] = {
      {17, 0, std::string("FIFTEEN-CHARS-X\0####", 20)},
      {16, 0, "FIFTEEN-CHARS-X#####"},
      {5, 0, "FIFT################"},
      {1, 0, fill},
      {0, 1, fill},
      {-3, 1, fill},
  };
  for (const Case& c : cases) {
    char buffer[20];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(hosts.GetName("10.0.0.1", buffer, c.size), c.result) << c.size;
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.written) << c.size;
  }
  char buffer[4] = "old";
  EXPECT_EQ(hosts.GetName("10.9.9.9", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "old");
  EXPECT_EQ(hosts.GetName(nullptr, buffer, sizeof buffer), 1);
  EXPECT_EQ(hosts.GetName("10.0.0.1", nullptr, 8), 1);
}

// A name field that damage or another writer left without its zero byte
// is read as its first 15 characters, and a new name clears the whole field.
TEST_F(SideMapTest, NameFieldWithoutItsZeroIsReadWithinItsWidthAndClearedWhenReplaced) {
  std::vector<uint8_t> image = NewMapImage(hostnamemap::kLayout, 35129);
  PutInt(image, 0, 1);  // nextPos
  memcpy(image.data() + 128, "10.0.0.1", 8);
  memcpy(image.data() + 128 + 19, "ABCDEFGHIJKLMNOP", 16);
  WriteMapFile(HostPath(), image);
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  char buffer[20];
  memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(hosts.GetName("10.0.0.1", buffer, 17), 0);
  EXPECT_EQ(std::string(buffer, 17), std::string("ABCDEFGHIJKLMNO\0#", 17));
  ASSERT_EQ(hosts.Insert("10.0.0.1", "new-name"), 0);
  std::vector<uint8_t> bytes = testsupport::ReadBytes(HostPath());
  EXPECT_EQ(std::string(bytes.begin() + 128 + 19, bytes.begin() + 128 + 35), std::string("new-name\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(IntAt(bytes, 0), 1) << "replaced in place";
}

TEST_F(SideMapTest, TheEmptyAddressIsTheFirstUnwrittenRecord) {
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  char buffer[8] = "xxxxxxx";
  ASSERT_EQ(hosts.GetName("", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "") << "the empty name of a record never written";
  ASSERT_EQ(hosts.Insert("", "blank"), 0);
  std::vector<uint8_t> bytes = testsupport::ReadBytes(HostPath());
  EXPECT_EQ(IntAt(bytes, 0), 0) << "nextPos does not move";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()) + 128 + 19), "blank");
  ASSERT_EQ(hosts.Insert("10.0.0.1", "pc"), 0);
  ASSERT_EQ(hosts.GetName("", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "") << "record 0 now belongs to 10.0.0.1; record 1 is the first empty one";
}

// Holds a side map's mutex, by its name, until told to let go or killed.
CHILD_ROLE(hold_service_map) {
  ServiceMap map;
  if (!map.Init() || !map.Lock()) return 1;
  testsupport::Tell("locked");
  testsupport::Hear();
  map.Unlock();
  return 0;
}

TEST_F(SideMapTest, AnotherProcessHoldingTheMapMakesAppendWaitThenGiveUp) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  {
    testsupport::Child holder("hold_service_map");
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_EQ(Append(map, "E1"), ServiceMap::kNotQueued) << "after the 500 ms wait";
    holder.Send("release");
    EXPECT_EQ(holder.Wait(), 0);
  }
  EXPECT_EQ(Append(map, "E2"), 0);
  {
    testsupport::Child dying("hold_service_map");
    ASSERT_EQ(dying.ReadLine(), "locked");
    dying.Kill();
    dying.Wait();
  }
  EXPECT_EQ(Append(map, "E3"), 0) << "a holder that died leaves the mutex to the next";
  HostMachInfo info;
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "E2");
  ASSERT_TRUE(map.TakeNext(&info));
  EXPECT_STREQ(info.user.cardNo, "E3");
}

TEST_F(SideMapTest, NewFileCutShortByAFailedWriteIsGrownBeforeUse) {
  ArmFault(Fault::kWriteFile, 0, 1, ERROR_DISK_FULL);
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  EXPECT_EQ(testsupport::FileSize(ServicePath()), 167141);
}
