// The exported interface as a caller meets it: the library loaded the
// platform's way (LoadLibraryA), exports resolved by name and by ordinal,
// lookups and the walk over a table written by the test. The same source
// runs on Linux against libonlinereg.so and under Wine against onlinereg.dll.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_table.h"
#include "exports.h"
#include "file_bytes.h"
#include "isolation.h"
#include "slot_image.h"

using tableimage::MakeSlot;
using tableimage::PutSlot;
using tableimage::PutStatus;

namespace {

constexpr char kTableName[] = "paramset_service.sys";

using filebytes::SystemFile;

void WriteSystemFile(const char* name, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(filebytes::Write(SystemFile(name), bytes)) << GetLastError();
}

std::vector<uint8_t> ReadSystemFile(const char* name) { return filebytes::Read(SystemFile(name)); }

// Users at slots 1 and 5; 2 deleted, 3 and 4 inert, 6 free.
std::vector<uint8_t> TwoUsers() {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "192.168.0.1", "pc-01", "Ann Lee", 3, "CARD-A", "IC-A", 100, 1}));
  PutSlot(image, 2, MakeSlot({'%', "192.168.0.2", "pc-02", "Bob", 3, "CARD-B", "IC-B"}));
  PutStatus(image, 3, 'x');
  PutStatus(image, 4, 'x');
  PutSlot(image, 5, MakeSlot({'$', "192.168.0.5", "", "Cy", 7, "CARD-C", ""}));
  return image;
}

// Every text as long as the record keeps it.
OnlineSlot FullWidthSlot() {
  tableimage::SlotText text;
  text.ip = "111.222.111.222.12";                    // 18
  text.hostName = "HOST-NAME1";                      // 10
  text.customerName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30
  text.cardType = 42;
  text.cardNo = "123456789012345678";  // 18
  text.icNo = "IC3456789012345678";    // 18
  text.loginTime = 1234567890;
  text.extFlag = 9;
  text.extCode = "CODE567";                          // 7
  text.extText = "extended text, thirty chars..";   // 30
  return MakeSlot(text);
}

const size_t kNeverWritten[] = {18, 29, 60, 83, 106, 115, 146};

class ExportsTest : public ::testing::Test {
 protected:
  void Load(const std::vector<uint8_t>& image) {
    WriteSystemFile(kTableName, image);
    module_ = LoadLibraryA("onlinereg.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  template <class Function>
  Function Get(const char* name) {
    FARPROC procedure = GetProcAddress(module_, name);
    EXPECT_NE(procedure, nullptr) << name;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(procedure));
  }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
};

#define EXPORT(name) Get<decltype(&::name)>(#name)

}  // namespace

TEST_F(ExportsTest, EveryOrdinalResolvesToItsNameAndSixteenToNothing) {
  Load(tableimage::NewTable());
  for (const Export& entry : kExports) {
    FARPROC byName = GetProcAddress(module_, entry.name);
    FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(entry.ordinal));
    EXPECT_NE(byName, nullptr) << entry.name;
    EXPECT_EQ(byName, byOrdinal) << entry.name << " at " << entry.ordinal;
  }
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(16)), nullptr);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(42)), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "GetLimitIPInfoByIP"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "AddUser@32"), nullptr);
}

TEST_F(ExportsTest, StubsAnswerTheirConstantsAndTouchNothing) {
  Load(TwoUsers());
  std::vector<uint8_t> before = ReadSystemFile(kTableName);
  for (DWORD value : {0u, 1u, 0xFFFFFFFFu}) {
    EXPECT_EQ(EXPORT(AddUser)(value, value, value, value, value, value, value, value), 0);
    EXPECT_EQ(EXPORT(AddUserEx)(value, value, value, value, value, value, value, value, value), 0);
    EXPECT_EQ(EXPORT(DeleteUser)(value, value), 0);
    EXPECT_EQ(EXPORT(CheckUserID)(value, value), 1);
  }
  EXPECT_EQ(EXPORT(ClearRegistCount)(), 0);
  EXPECT_EQ(ReadSystemFile(kTableName), before);
  EXPECT_NE(EXPORT(FindInfoByIP)("192.168.0.5"), nullptr);
}

TEST_F(ExportsTest, LookupsFindEveryKey) {
  Load(TwoUsers());
  struct Case {
    const char* what;
    std::function<OnlineInfo*()> find;
    const char* ip;  // null: nobody
  };
  const Case cases[] = {
      {"ip", [&] { return EXPORT(FindInfoByIP)("192.168.0.5"); }, "192.168.0.5"},
      {"ip of a deleted slot", [&] { return EXPORT(FindInfoByIP)("192.168.0.2"); }, nullptr},
      {"host name in another case", [&] { return EXPORT(FindInfoByHostName)("PC-01"); }, "192.168.0.1"},
      {"dotted host name", [&] { return EXPORT(FindInfoByHostName)("pc-01.site.example"); }, "192.168.0.1"},
      {"leading dot retries the empty name", [&] { return EXPORT(FindInfoByHostName)(".example"); }, "192.168.0.5"},
      {"host name without a dot", [&] { return EXPORT(FindInfoByHostName)("pc-09"); }, nullptr},
      {"customer name in another case", [&] { return EXPORT(FindInfoByCustomerName)("ANN lee"); }, "192.168.0.1"},
      {"card of any type", [&] { return EXPORT(FindInfoByCustomer)(0, "CARD-C"); }, "192.168.0.5"},
      {"card of its type", [&] { return EXPORT(FindInfoByCustomer)(7, "CARD-C"); }, "192.168.0.5"},
      {"card of another type", [&] { return EXPORT(FindInfoByCustomer)(3, "CARD-C"); }, nullptr},
      {"ic number", [&] { return EXPORT(FindInfoByICNo)("IC-A"); }, "192.168.0.1"},
      {"null ip", [&] { return EXPORT(FindInfoByIP)(nullptr); }, nullptr},
      {"null host name", [&] { return EXPORT(FindInfoByHostName)(nullptr); }, nullptr},
      {"null customer name", [&] { return EXPORT(FindInfoByCustomerName)(nullptr); }, nullptr},
      {"null card number", [&] { return EXPORT(FindInfoByCustomer)(0, nullptr); }, nullptr},
      {"null ic number", [&] { return EXPORT(FindInfoByICNo)(nullptr); }, nullptr},
  };
  for (const Case& c : cases) {
    OnlineInfo* found = c.find();
    if (c.ip == nullptr) {
      EXPECT_EQ(found, nullptr) << c.what;
    } else {
      ASSERT_NE(found, nullptr) << c.what;
      EXPECT_STREQ(found->ip, c.ip) << c.what;
    }
  }
  OnlineInfo* user = EXPORT(FindInfoByIP)("192.168.0.1");
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->hostName, "pc-01");
  EXPECT_STREQ(user->customerName, "Ann Lee");
  EXPECT_EQ(int32_t{user->cardType}, 3);
  EXPECT_STREQ(user->cardNo, "CARD-A");
  EXPECT_EQ(int32_t{user->loginTime}, 100);
  EXPECT_STREQ(user->icNo, "IC-A");

  const struct {
    const char* what;
    OnlineRegBool found;  // the byte itself: 1 or 0
    OnlineRegBool expected;
  } safeCases[] = {
      {"ip", EXPORT(FindInfoByIP_s)("192.168.0.1", nullptr), true},
      {"ip missing", EXPORT(FindInfoByIP_s)("192.168.0.9", nullptr), false},
      {"host name", EXPORT(FindInfoByHostName_s)("Pc-01.x", nullptr), true},
      {"customer name", EXPORT(FindInfoByCustomerName_s)("cy", nullptr), true},
      {"card", EXPORT(FindInfoByCustomer_s)(0, "CARD-A", nullptr), true},
      {"ic number", EXPORT(FindInfoByICNo_s)("", nullptr), true},
      {"null key", EXPORT(FindInfoByICNo_s)(nullptr, nullptr), false},
  };
  for (const auto& c : safeCases) EXPECT_EQ(c.found, c.expected) << c.what;
}

TEST_F(ExportsTest, WalkGoesThroughTheUsedSlots) {
  Load(TwoUsers());
  int32_t pos = EXPORT(GetFirstOnlineInfoPos)();
  EXPECT_EQ(pos, 2);
  OnlineInfo* user = EXPORT(GetNextOnlineInfo)(&pos);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->ip, "192.168.0.1");
  EXPECT_EQ(pos, 3);
  OnlineInfo mine;
  ASSERT_TRUE(EXPORT(GetNextOnlineInfo_s)(&pos, &mine));
  EXPECT_STREQ(mine.ip, "192.168.0.5");
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(EXPORT(GetNextOnlineInfo)(&pos), nullptr);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(EXPORT(GetNextOnlineInfo)(&pos), nullptr);
  EXPECT_FALSE(EXPORT(GetNextOnlineInfo_s)(&pos, &mine));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(EXPORT(GetNextOnlineInfo)(nullptr), nullptr);
  EXPECT_FALSE(EXPORT(GetNextOnlineInfo_s)(nullptr, &mine));
}

TEST_F(ExportsTest, WalkOverAnEmptyTable) {
  Load(tableimage::NewTable());
  int32_t pos = EXPORT(GetFirstOnlineInfoPos)();
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(EXPORT(GetNextOnlineInfo)(&pos), nullptr);
  EXPECT_EQ(pos, 0);
}

TEST_F(ExportsTest, StaticRecordsBelongToTheirExportAndKeepTheirLastResult) {
  Load(TwoUsers());
  OnlineInfo* byIP = EXPORT(FindInfoByIP)("192.168.0.1");
  ASSERT_NE(byIP, nullptr);
  EXPECT_EQ(EXPORT(FindInfoByIP)("192.168.0.5"), byIP) << "the same record every time";
  OnlineInfo* byIC = EXPORT(FindInfoByICNo)("IC-A");
  ASSERT_NE(byIC, nullptr);
  EXPECT_NE(byIC, byIP);
  EXPECT_STREQ(byIP->ip, "192.168.0.5") << "another export's call leaves it alone";

  EXPECT_EQ(EXPORT(FindInfoByIP)("10.10.10.10"), nullptr);
  EXPECT_STREQ(byIP->ip, "192.168.0.5") << "a miss leaves the last result";
  OnlineInfo* byHost = EXPORT(FindInfoByHostName)("pc-01");
  ASSERT_NE(byHost, nullptr);
  EXPECT_EQ(EXPORT(FindInfoByHostName)("nobody.example"), nullptr);
  EXPECT_STREQ(byHost->ip, "192.168.0.1");
}

TEST_F(ExportsTest, FullWidthTextsNeverReachTheByteAfterTheirBound) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, FullWidthSlot());
  Load(image);

  const uint8_t* record = reinterpret_cast<const uint8_t*>(EXPORT(FindInfoByIP)("111.222.111.222.12"));
  ASSERT_NE(record, nullptr);
  for (size_t offset : kNeverWritten) EXPECT_EQ(record[offset], 0) << offset;
  for (size_t offset = 147; offset < 200; ++offset) EXPECT_EQ(record[offset], 0) << "spare room " << offset;
  const OnlineInfo* info = reinterpret_cast<const OnlineInfo*>(record);
  EXPECT_EQ(std::string(info->customerName), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(std::string(info->extText), "extended text, thirty chars..");
  EXPECT_EQ(int32_t{info->cardType}, 42);
  EXPECT_EQ(int32_t{info->loginTime}, 1234567890);
  EXPECT_EQ(info->extFlag, 9);

  uint8_t mine[200];
  memset(mine, 0xEE, sizeof mine);
  ASSERT_TRUE(EXPORT(FindInfoByIP_s)("111.222.111.222.12", reinterpret_cast<OnlineInfo*>(mine)));
  for (size_t offset : kNeverWritten) EXPECT_EQ(mine[offset], 0xEE) << offset;
  for (size_t offset = 147; offset < sizeof mine; ++offset) EXPECT_EQ(mine[offset], 0xEE) << offset;
  EXPECT_EQ(memcmp(mine, record, 18), 0);
  EXPECT_EQ(memcmp(mine + 116, record + 116, 30), 0);

  uint8_t untouched[200];
  memset(mine, 0xEE, sizeof mine);
  memcpy(untouched, mine, sizeof mine);
  EXPECT_FALSE(EXPORT(FindInfoByIP_s)("111.222.111.222.13", reinterpret_cast<OnlineInfo*>(mine)));
  EXPECT_EQ(memcmp(mine, untouched, sizeof mine), 0) << "a miss writes nothing";
}

TEST_F(ExportsTest, ShortTextsAreZeroFilledToTheirBound) {
  Load(TwoUsers());
  uint8_t mine[147];
  memset(mine, 0xEE, sizeof mine);
  ASSERT_TRUE(EXPORT(FindInfoByIP_s)("192.168.0.5", reinterpret_cast<OnlineInfo*>(mine)));
  for (size_t offset = 11; offset < 18; ++offset) EXPECT_EQ(mine[offset], 0) << offset;
  EXPECT_EQ(mine[18], 0xEE);
  for (size_t offset = 19; offset < 29; ++offset) EXPECT_EQ(mine[offset], 0) << "empty host name " << offset;
  EXPECT_EQ(mine[29], 0xEE);
}

// A table that cannot be opened makes the load fail, as a DllMain that
// returns FALSE does on Windows; the file is left as it was.
TEST_F(ExportsTest, LoadFailsWhenTheTableCannotBeOpened) {
  std::vector<uint8_t> tooShort(150, 7);
  WriteSystemFile(kTableName, tooShort);
  EXPECT_EQ(LoadLibraryA("onlinereg.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(ReadSystemFile(kTableName), tooShort);
}

TEST_F(ExportsTest, LoadingStampsTheVersionTag) {
  Load(TwoUsers());
  std::vector<uint8_t> bytes = ReadSystemFile(kTableName);
  ASSERT_EQ(bytes.size(), 480000u);
  EXPECT_EQ(std::string(bytes.begin() + 102, bytes.begin() + 122), std::string("Ver1.0 qel\0\0\0\0\0\0\0\0\0\0", 20));
}
