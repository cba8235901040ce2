// The registration log's own operations on Linux: where the files go, how a
// day's file is created, checked and never repaired, what a record holds,
// and how failures (no room, no folder, no lock) are reported.

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "exports.h"
#include "log_image.h"
#include "standin_testing.h"
#include "support.h"

using logimage::NumberedItem;
using standin::Fault;
using testsupport::ReadBytes;

namespace {

constexpr int32_t kDay = logimage::kFixtureTime;  // 15 March 2010, noon UTC: that date in any zone
constexpr char kDayFile[] = "u20100315.rhg";

class ClientRegLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.Init()); }
  void TearDown() override { standin::ClearFaults(); }

  void SetLogPath(const std::string& bytes) {
    std::string key = prefix_.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar";
    testsupport::MakeDirectory(key);
    testsupport::WriteBytes(key + "/LogPath", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  std::string RLog() const { return prefix_.path() + "/system32/RLog"; }
  static std::string TodayFile() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[32];
    strftime(name, sizeof name, "u%Y%m%d.rhg", &local);
    return name;
  }
  std::string Today() const { return RLog() + "/" + TodayFile(); }
  bool Write(int n) {
    ClientRegItem item = NumberedItem(n);
    return log_.WriteRecord(item.customerName, item.cardType, item.cardNo, item.ipAddress, item.hostName,
                            item.online, item.icNo, item.extFlag);
  }
  // The records of a file, deciphered.
  static std::vector<ClientRegItem> Records(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<ClientRegItem> items;
    for (size_t at = 100; at + 150 <= bytes.size(); at += 150) items.push_back(logimage::Deciphered(&bytes[at]));
    return items;
  }

  testsupport::TempPrefix prefix_;
  ClientRegLog log_;
};

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEST_F(ClientRegLogTest, LogDirectoryComesFromTheRegistryOrTheSystemDirectory) {
  const std::string kTooLong(300, 'a');
  const struct {
    const char* what;
    bool set;
    std::string value;
    std::string name;         // as BuildFileName gives it
    std::string createdFile;  // where OpenDay puts it under the prefix
    std::vector<std::string> folders;
  } cases[] = {
      {"no value", false, "", "", "/system32/RLog/u20100315.rhg", {"/system32/RLog"}},
      {"nested", true, "D:\\logs\\rlog", "D:\\logs\\rlog\\u20100315.rhg", "/drive_d/logs/rlog/u20100315.rhg",
       {"/drive_d/logs", "/drive_d/logs/rlog"}},
      {"trailing backslash", true, "D:\\logs\\", "D:\\logs\\\\u20100315.rhg", "/drive_d/logs/u20100315.rhg",
       {"/drive_d/logs"}},
      {"empty value", true, "", "\\u20100315.rhg", "/drive_c/u20100315.rhg", {}},
      {"raw bytes, cut at the first zero", true, std::string("E:\\x\0\\y", 7), "E:\\x\\u20100315.rhg",
       "/drive_e/x/u20100315.rhg", {"/drive_e/x"}},
      {"no expansion", true, "C:\\%TEMP%", "C:\\%TEMP%\\u20100315.rhg", "/drive_c/%TEMP%/u20100315.rhg", {}},
      {"longer than 260 bytes", true, kTooLong, "", "/system32/RLog/u20100315.rhg", {"/system32/RLog"}},
  };
  for (const auto& c : cases) {
    testsupport::TempPrefix prefix;
    if (c.set) {
      std::string key = prefix.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/QEL Network/bar";
      testsupport::MakeDirectory(key);
      testsupport::WriteBytes(key + "/LogPath", std::vector<uint8_t>(c.value.begin(), c.value.end()));
    }
    log_.SetFileDay(kDay);
    char name[256];
    memset(name, 0, sizeof name);
    ASSERT_TRUE(log_.BuildFileName(name, sizeof name)) << c.what;
    std::string expected = c.name.empty() ? prefix.path() + "/system32\\RLog\\u20100315.rhg" : c.name;
    EXPECT_EQ(std::string(name), expected) << c.what;
    for (const std::string& folder : c.folders) EXPECT_TRUE(IsDirectory(prefix.path() + folder)) << c.what << folder;
    ASSERT_TRUE(log_.OpenDay(true, kDay)) << c.what;
    log_.Close();
    EXPECT_EQ(testsupport::FileSize(prefix.path() + c.createdFile), 100) << c.what;
  }
}

TEST_F(ClientRegLogTest, LongNamesAreCutAndAlwaysTerminated) {
  std::string value = "D:\\" + std::string(257, 'n');  // 260 bytes, no zero of its own
  SetLogPath(value);
  log_.SetFileDay(kDay);
  char name[256];
  memset(name, 'x', sizeof name);
  ASSERT_TRUE(log_.BuildFileName(name, sizeof name));
  EXPECT_EQ(std::string(name), value.substr(0, 255));
  char small[8];
  ASSERT_TRUE(log_.BuildFileName(small, sizeof small));
  EXPECT_STREQ(small, "D:\\nnnn");
  EXPECT_FALSE(log_.BuildFileName(nullptr, 256));
  EXPECT_FALSE(log_.BuildFileName(name, 0));
  log_.SetFileDay(-1);
  EXPECT_FALSE(log_.BuildFileName(name, sizeof name)) << "no date before 1970";
}

TEST_F(ClientRegLogTest, NewFileIsExactlyTheHeader) {
  ASSERT_TRUE(log_.OpenDay(true, kDay));
  EXPECT_EQ(log_.FileSize(), 100);
  log_.Close();
  std::vector<uint8_t> bytes = ReadBytes(RLog() + "/" + kDayFile);
  ASSERT_EQ(bytes.size(), 100u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 40), clientreglog::kSignature);
  for (size_t i = 40; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes, logimage::Header(0));
  std::vector<std::string> leftovers = {RLog() + "/" + kDayFile + ".new"};
  EXPECT_EQ(testsupport::FileSize(leftovers[0]), -1) << "the file is made under another name and renamed";
}

TEST_F(ClientRegLogTest, OpeningADayWithoutAFileCreatesOnlyWhenAsked) {
  EXPECT_FALSE(log_.OpenDay(false, kDay));
  EXPECT_TRUE(IsDirectory(RLog())) << "resolving the name makes the folder";
  EXPECT_EQ(testsupport::FileSize(RLog() + "/" + kDayFile), -1);
  EXPECT_FALSE(log_.OpenDay(true, -1));
  EXPECT_FALSE(log_.IsOpen());
  // What a creator that died before renaming left is simply written over.
  testsupport::WriteBytes(RLog() + "/" + kDayFile + ".new", {1, 2, 3});
  ASSERT_TRUE(log_.OpenDay(true, kDay));
  EXPECT_EQ(ReadBytes(RLog() + "/" + kDayFile), logimage::Header(0));
  EXPECT_EQ(testsupport::FileSize(RLog() + "/" + kDayFile + ".new"), -1);
}

TEST_F(ClientRegLogTest, ShortOrForeignFilesAreNeverRepairedNorReplaced) {
  std::vector<uint8_t> foreign = logimage::LogFile(1);
  foreign[39] = 'X';
  std::vector<uint8_t> shortFile = logimage::Header();
  shortFile.resize(60);
  std::vector<uint8_t> anyTail = logimage::LogFile(1);
  for (size_t i = 41; i < 100; ++i) anyTail[i] = 0x5A;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"empty", {}, false},
      {"shorter than a header", shortFile, false},
      {"another signature", foreign, false},
      {"byte 40 zero, anything after", anyTail, true},
  };
  testsupport::MakeDirectory(RLog());
  for (const auto& c : cases) {
    testsupport::WriteBytes(Today(), c.bytes);
    EXPECT_EQ(log_.OpenDay(true, 0), c.valid) << c.what;
    log_.Close();
    EXPECT_EQ(Write(1), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(ReadBytes(Today()), c.bytes) << c.what;
    }
  }
}

TEST_F(ClientRegLogTest, OpenPathTriesFiveTimesAndNeverClosesAnOpenFile) {
  std::string path = RLog() + "/by-path.rhg";
  testsupport::MakeDirectory(RLog());
  testsupport::WriteBytes(path, logimage::LogFile(1));
  standin::ArmFault(Fault::kCreateFileA, 0, 4, ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(log_.OpenPath(path.c_str())) << "the fifth attempt opens it";
  EXPECT_EQ(standin::FaultsFired(Fault::kCreateFileA), 4u);
  log_.Close();
  standin::ArmFault(Fault::kCreateFileA, 0, 5, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(log_.OpenPath(path.c_str()));
  EXPECT_EQ(standin::FaultsFired(Fault::kCreateFileA), 5u);
  standin::ClearFaults();

  ASSERT_TRUE(log_.OpenPath(path.c_str()));
  EXPECT_FALSE(log_.OpenPath(path.c_str()));
  EXPECT_TRUE(log_.IsOpen());
  EXPECT_EQ(log_.FirstPos(), 1);
  log_.Close();
  EXPECT_FALSE(log_.IsOpen());
  log_.Close();
}

TEST_F(ClientRegLogTest, RecordHoldsWhatItWasGivenCutToItsFields) {
  time_t before = time(nullptr);
  std::string longText(40, 'h');
  ASSERT_TRUE(log_.WriteRecord(longText.c_str(), 42, "123456789012345678901234567890xyz", inet_addr("10.0.0.1"),
                               longText.c_str(), 1, "IC34567890123456789012345", 9));
  ASSERT_TRUE(log_.WriteRecord("Bob", 7, "C2", inet_addr("not an address"), nullptr, 0, nullptr, 0));
  time_t after = time(nullptr);
  std::vector<uint8_t> bytes = ReadBytes(Today());
  ASSERT_EQ(bytes.size(), 400u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100), logimage::Header(0));
  std::vector<ClientRegItem> items = Records(Today());
  const uint8_t* first = reinterpret_cast<const uint8_t*>(&items[0]);
  const uint8_t kIp[4] = {0x0A, 0x00, 0x00, 0x01};
  EXPECT_EQ(memcmp(first, kIp, 4), 0);
  EXPECT_EQ(std::string(items[0].hostName), std::string(29, 'h'));
  EXPECT_EQ(std::string(items[0].customerName), std::string(29, 'h'));
  EXPECT_EQ(items[0].cardType, 42);
  EXPECT_EQ(std::string(items[0].cardNo), "12345678901234567890123456789");
  EXPECT_GE(int32_t{items[0].logTime}, before);
  EXPECT_LE(int32_t{items[0].logTime}, after);
  EXPECT_EQ(items[0].online, 1);
  EXPECT_EQ(std::string(items[0].icNo), "IC34567890123456789");
  EXPECT_EQ(items[0].extFlag, 9);
  for (uint8_t reserved : items[0].reserved121) EXPECT_EQ(reserved, 0);

  EXPECT_EQ(uint32_t{items[1].ipAddress}, 0xFFFFFFFFu);
  EXPECT_EQ(items[1].hostName[0], '\0');
  EXPECT_EQ(items[1].icNo[0], '\0');
  EXPECT_EQ(items[1].online, 0);
  EXPECT_FALSE(log_.IsOpen()) << "a write closes its file";
}

TEST_F(ClientRegLogTest, FailedWritesReportFalseAndLeaveNoPartOfARecord) {
  // Creating today's file fails: no folder to write in, or no room for the header.
  standin::ArmFault(Fault::kCreateFileA, 0, standin::kForever, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Write(1));
  standin::ArmFault(Fault::kWriteFile, 0, 1, ERROR_DISK_FULL);
  EXPECT_FALSE(Write(1));
  EXPECT_EQ(testsupport::FileSize(Today()), -1) << "no headless file stops the day's log";
  EXPECT_EQ(testsupport::FileSize(Today() + ".new"), -1);
  standin::ClearFaults();

  ASSERT_TRUE(Write(1));
  standin::ArmFault(Fault::kWriteFile, 0, 1, ERROR_DISK_FULL);
  EXPECT_FALSE(Write(2)) << "the record's own write failed";
  EXPECT_EQ(testsupport::FileSize(Today()), 250);

  // A file size limit makes the write stop part-way, as a full disk can.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  limited.rlim_cur = 100 + 150 + 60;
  setrlimit(RLIMIT_FSIZE, &limited);
  bool written = Write(2);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(testsupport::FileSize(Today()), 250) << "the part written is cut off again";

  ASSERT_TRUE(Write(3));
  std::vector<ClientRegItem> items = Records(Today());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].customerName, "user-1");
  EXPECT_STREQ(items[1].customerName, "user-3");
}

TEST_F(ClientRegLogTest, AppendAfterACutRecordKeepsEveryRecordInStep) {
  testsupport::MakeDirectory(RLog());
  std::vector<uint8_t> file = logimage::LogFile(3);
  file.resize(100 + 2 * 150 + 60);
  testsupport::WriteBytes(Today(), file);
  ASSERT_TRUE(log_.ResetOffset());
  std::vector<uint8_t> bytes = ReadBytes(Today());
  int32_t offset = 0;
  memcpy(&offset, &bytes[50], 4);
  EXPECT_EQ(offset, 400) << "where the next record goes";
  ASSERT_TRUE(Write(4));
  EXPECT_EQ(testsupport::FileSize(Today()), 550);
  const ClientRegItem* next = log_.ReadAtOffset();
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->customerName, "user-4");
  std::vector<ClientRegItem> items = Records(Today());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(items[1].customerName, "user-2");
}

TEST_F(ClientRegLogTest, WriteInTheSameProcessEndsTheWalk) {
  ASSERT_TRUE(Write(1));
  ASSERT_TRUE(Write(2));
  ASSERT_TRUE(log_.OpenDay(false, 0));
  int32_t pos = log_.FirstPos();
  ASSERT_EQ(pos, 1);
  ASSERT_NE(log_.NextRecord(&pos), nullptr);
  EXPECT_EQ(pos, 2);
  ASSERT_TRUE(Write(3));
  EXPECT_EQ(log_.NextRecord(&pos), nullptr);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(log_.FirstPos(), 0);
}

TEST_F(ClientRegLogTest, OffsetThatWouldOverflowStaysPut) {
  testsupport::MakeDirectory(RLog());
  std::vector<uint8_t> file = logimage::LogFile(1, INT_MAX - 100);
  testsupport::WriteBytes(Today(), file);
  EXPECT_FALSE(log_.AdvanceOffset());
  EXPECT_EQ(log_.ReadAtOffset(), nullptr);
  EXPECT_EQ(ReadBytes(Today()), file);
}

// Nothing happens without the lock: no file created or changed, a walk's
// position kept, the open file left open.
TEST_F(ClientRegLogTest, WithoutTheLockNothingIsTouched) {
  ASSERT_TRUE(Write(1));
  std::vector<uint8_t> before = ReadBytes(Today());
  ASSERT_TRUE(log_.OpenDay(false, 0));
  standin::ArmFault(Fault::kMutexWait, 0, standin::kForever, WAIT_TIMEOUT);
  int32_t pos = 1;
  EXPECT_FALSE(Write(2));
  EXPECT_EQ(log_.NextRecord(&pos), nullptr);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(log_.FirstPos(), 0);
  EXPECT_EQ(log_.ReadAtOffset(), nullptr);
  EXPECT_FALSE(log_.AdvanceOffset());
  EXPECT_FALSE(log_.ResetOffset());
  EXPECT_FALSE(log_.OpenDay(true, kDay));
  log_.Close();
  EXPECT_TRUE(log_.IsOpen());
  EXPECT_EQ(ReadBytes(Today()), before);
  EXPECT_EQ(testsupport::FileSize(RLog() + "/" + kDayFile), -1);
  standin::ClearFaults();
  EXPECT_NE(log_.NextRecord(&pos), nullptr) << "the walk goes on from where it was";

  ClientRegLog unopened;
  EXPECT_FALSE(unopened.WriteRecord("a", 1, "c", 0, "h", 1, "i", 0)) << "no mutex, no log";
  EXPECT_FALSE(unopened.OpenDay(false, 0));
}

// The bytes this library writes are those of the fixture that both builds
// read (a stream cipher: only the write time's four bytes may differ).
TEST_F(ClientRegLogTest, WrittenRecordIsTheFixtureButForItsTime) {
  ClientRegItem fixture = logimage::FixtureItem();
  ASSERT_TRUE(log_.WriteRecord(fixture.customerName, fixture.cardType, fixture.cardNo, fixture.ipAddress,
                               fixture.hostName, fixture.online, fixture.icNo, fixture.extFlag));
  std::vector<uint8_t> bytes = ReadBytes(Today());
  ASSERT_EQ(bytes.size(), 250u);
  for (size_t i = 0; i < 150; ++i) {
    if (i >= 95 && i < 99) continue;
    EXPECT_EQ(bytes[100 + i], logimage::kFixtureCipher[i]) << i;
  }
}

// A library whose attach failed (its table too short) leaves a good log
// alone: every log export fails, and no file changes.
TEST_F(ClientRegLogTest, ExportsOfALibraryThatDidNotAttachTouchNoLog) {
  testsupport::MakeDirectory(prefix_.path() + "/system32");
  testsupport::WriteBytes(prefix_.TablePath(), std::vector<uint8_t>(150, '$'));
  testsupport::MakeDirectory(RLog());
  std::vector<uint8_t> file = logimage::LogFile(2);
  testsupport::WriteBytes(Today(), file);
  void* library = dlopen(ONLINEREG_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto symbol = [library](const char* name) { return dlsym(library, name); };
  int32_t pos = 1;
  uint8_t item[150];
  EXPECT_FALSE(reinterpret_cast<decltype(&OpenClientRegFile)>(symbol("OpenClientRegFile"))(0, 0));
  EXPECT_FALSE(reinterpret_cast<decltype(&OpenClientRegLogFile)>(symbol("OpenClientRegLogFile"))(Today().c_str()));
  reinterpret_cast<decltype(&CloseClientRegFile)>(symbol("CloseClientRegFile"))();
  EXPECT_EQ(reinterpret_cast<decltype(&GetFirstClientRegPos)>(symbol("GetFirstClientRegPos"))(), 0);
  EXPECT_EQ(reinterpret_cast<decltype(&GetNextClientReg)>(symbol("GetNextClientReg"))(&pos), nullptr);
  EXPECT_FALSE(reinterpret_cast<decltype(&GetNextClientRegEx)>(symbol("GetNextClientRegEx"))(&pos, item));
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(reinterpret_cast<decltype(&GetClientRegByOffset)>(symbol("GetClientRegByOffset"))(), nullptr);
  EXPECT_FALSE(reinterpret_cast<decltype(&RefreshClientRegOffset)>(symbol("RefreshClientRegOffset"))());
  EXPECT_FALSE(reinterpret_cast<decltype(&ResetClientRegOffset)>(symbol("ResetClientRegOffset"))());
  EXPECT_EQ(ReadBytes(Today()), file);
  dlclose(library);
}
