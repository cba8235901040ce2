// The nine log exports as a caller meets them: the library loaded the
// platform's way, log files written byte for byte by the test into the log
// directory (no "LogPath": the system directory's RLog). The same source
// runs on Linux against libonlinereg.so and under Wine against onlinereg.dll.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exports.h"
#include "file_bytes.h"
#include "isolation.h"
#include "log_image.h"
#include "log_path.h"
#include "slot_image.h"

using logimage::NumberedItem;

namespace {

std::string SystemDirectory() {
  char directory[MAX_PATH];
  GetSystemDirectoryA(directory, MAX_PATH);
  return directory;
}

bool Exists(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

int32_t ReadOffsetOf(const std::vector<uint8_t>& file) {
  int32_t offset = -1;
  if (file.size() >= 54) memcpy(&offset, file.data() + 50, sizeof offset);
  return offset;
}

#define EXPORT_CALL(name) Get<decltype(&::name)>(#name)

class ClientRegExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(SystemDirectory() + "\\paramset_service.sys", tableimage::NewTable(), false);
    CreateDirectoryA(LogDirectory().c_str(), nullptr);
    module_ = LoadLibraryA("onlinereg.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
  }
  // Under Wine the tests share one system directory: what a test wrote goes.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    for (const std::string& path : written_) DeleteFileA(path.c_str());
  }
  template <class Function>
  Function Get(const char* name) {
    FARPROC procedure = GetProcAddress(module_, name);
    EXPECT_NE(procedure, nullptr) << name;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(procedure));
  }

  static std::string LogDirectory() { return SystemDirectory() + "\\RLog"; }
  // The daily file of the local date of `t`, named as the library names it.
  static std::string DayFile(int32_t t) {
    uint64_t ticks = static_cast<uint64_t>(t) * 10000000ULL + 116444736000000000ULL;
    FILETIME utcFile = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc, local;
    EXPECT_TRUE(FileTimeToSystemTime(&utcFile, &utc));
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    char name[32];
    snprintf(name, sizeof name, "\\u%04d%02d%02d.rhg", local.wYear, local.wMonth, local.wDay);
    return LogDirectory() + name;
  }
  static std::string TodayFile() { return DayFile(static_cast<int32_t>(time(nullptr))); }

  void Write(const std::string& path, const std::vector<uint8_t>& bytes, bool remove = true) {
    if (remove) written_.push_back(path);
    ASSERT_TRUE(filebytes::Write(path, bytes)) << path << ": " << GetLastError();
  }
  void Append(const std::string& path, const ClientRegItem& item) {
    std::vector<uint8_t> bytes = filebytes::Read(path);
    logimage::AppendItem(bytes, item);
    Write(path, bytes);
  }
  // Walks the open file with GetNextClientReg: the records and the
  // positions it went through.
  std::vector<ClientRegItem> Walk(std::vector<int32_t>* positions) {
    std::vector<ClientRegItem> items;
    int32_t pos = EXPORT_CALL(GetFirstClientRegPos)();
    positions->push_back(pos);
    while (pos != 0 && items.size() < 100) {
      const uint8_t* shortForm = static_cast<const uint8_t*>(EXPORT_CALL(GetNextClientReg)(&pos));
      positions->push_back(pos);
      if (shortForm == nullptr) break;
      ClientRegItem item;
      memset(&item, 0, sizeof item);
      memcpy(&item, shortForm, clientreglog::kShortItemSize);
      items.push_back(item);
    }
    return items;
  }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
  std::vector<std::string> written_;
};

// The short form of record n as GetNextClientReg shows it.
ClientRegItem ShortForm(const ClientRegItem& item) {
  ClientRegItem cut;
  memset(&cut, 0, sizeof cut);
  memcpy(&cut, &item, clientreglog::kShortItemSize);
  return cut;
}

}  // namespace

TEST_F(ClientRegExportsTest, WalkDeliversEveryWholeRecordOnce) {
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<int32_t> positions;  // from GetFirstClientRegPos on
    int records;
  } cases[] = {
      {"no record", logimage::LogFile(0), {0}, 0},
      {"one record", logimage::LogFile(1), {1, 0}, 1},
      {"three records", logimage::LogFile(3), {1, 2, 3, 0}, 3},
      {"a cut third record", [] {
         std::vector<uint8_t> file = logimage::LogFile(3);
         file.resize(100 + 2 * 150 + 60);
         return file;
       }(), {1, 2, 0}, 2},
  };
  for (const auto& c : cases) {
    Write(TodayFile(), c.file);
    ASSERT_TRUE(EXPORT_CALL(OpenClientRegFile)(0, 12345)) << c.what;
    std::vector<int32_t> positions;
    std::vector<ClientRegItem> items = Walk(&positions);
    EXPECT_EQ(positions, c.positions) << c.what;
    ASSERT_EQ(items.size(), static_cast<size_t>(c.records)) << c.what;
    for (int n = 1; n <= c.records; ++n) {
      EXPECT_TRUE(logimage::SameItem(items[n - 1], ShortForm(NumberedItem(n)))) << c.what << " record " << n;
    }
    EXPORT_CALL(CloseClientRegFile)();
    EXPECT_EQ(filebytes::Read(TodayFile()), c.file) << c.what << ": reading changes nothing";
  }
}

TEST_F(ClientRegExportsTest, ShortAndFullForms) {
  Write(TodayFile(), logimage::LogFile(2));
  ASSERT_TRUE(EXPORT_CALL(OpenClientRegFile)(0, 0));
  int32_t pos = 1;
  uint8_t full[160];
  memset(full, 0xEE, sizeof full);
  EXPECT_FALSE(EXPORT_CALL(GetNextClientRegEx)(&pos, nullptr));
  EXPECT_EQ(pos, 1) << "a null item leaves the position";
  ASSERT_TRUE(EXPORT_CALL(GetNextClientRegEx)(&pos, full));
  EXPECT_EQ(pos, 2);
  ClientRegItem expected = NumberedItem(1);
  EXPECT_EQ(memcmp(full, &expected, 150), 0) << "all 150 bytes, icNo and extFlag included";
  EXPECT_EQ(full[150], 0xEE);

  const uint8_t* shortForm = static_cast<const uint8_t*>(EXPORT_CALL(GetNextClientReg)(&pos));
  ASSERT_NE(shortForm, nullptr);
  EXPECT_EQ(pos, 0);
  ClientRegItem second = NumberedItem(2);
  EXPECT_EQ(memcmp(shortForm, &second, 100), 0);
  EXPECT_EQ(EXPORT_CALL(GetNextClientReg)(&pos), nullptr);
  EXPECT_FALSE(EXPORT_CALL(GetNextClientRegEx)(&pos, full));
  EXPECT_EQ(EXPORT_CALL(GetNextClientReg)(nullptr), nullptr);
  EXPECT_FALSE(EXPORT_CALL(GetNextClientRegEx)(nullptr, full));
  pos = -3;
  EXPECT_EQ(EXPORT_CALL(GetNextClientReg)(&pos), nullptr);
  EXPECT_EQ(pos, 0);
  EXPORT_CALL(CloseClientRegFile)();
  pos = 1;
  EXPECT_EQ(EXPORT_CALL(GetFirstClientRegPos)(), 0) << "no file open";
  EXPECT_EQ(EXPORT_CALL(GetNextClientReg)(&pos), nullptr);
  EXPECT_EQ(pos, 0);
}

// Bytes another build enciphered read the same here: the fixture is the
// same on Linux and under Wine.
TEST_F(ClientRegExportsTest, RecordEncipheredElsewhereReadsBackByPath) {
  std::string path = LogDirectory() + "\\fixture.rhg";
  std::vector<uint8_t> file = logimage::Header();
  file.insert(file.end(), logimage::kFixtureCipher, logimage::kFixtureCipher + 150);
  Write(path, file);
  ASSERT_TRUE(EXPORT_CALL(OpenClientRegLogFile)(path.c_str()));
  EXPECT_EQ(EXPORT_CALL(GetFirstClientRegPos)(), 1);
  int32_t pos = 1;
  uint8_t full[150];
  ASSERT_TRUE(EXPORT_CALL(GetNextClientRegEx)(&pos, full));
  const uint8_t kIp[4] = {0x0A, 0x00, 0x00, 0x01};
  EXPECT_EQ(memcmp(full, kIp, 4), 0);
  ClientRegItem expected = logimage::FixtureItem();
  EXPECT_EQ(memcmp(full, &expected, 150), 0);
  EXPORT_CALL(CloseClientRegFile)();

  Write(DayFile(logimage::kFixtureTime), file);
  ASSERT_TRUE(EXPORT_CALL(OpenClientRegFile)(logimage::kFixtureTime, 0)) << "the file of that day";
  pos = 1;
  ASSERT_TRUE(EXPORT_CALL(GetNextClientRegEx)(&pos, full));
  EXPECT_EQ(memcmp(full, &expected, 150), 0);
  EXPORT_CALL(CloseClientRegFile)();
}

TEST_F(ClientRegExportsTest, OpeningChecksTheSignatureAndRepairsNothing) {
  std::string good = LogDirectory() + "\\good.rhg";
  std::string foreign = LogDirectory() + "\\foreign.rhg";
  std::string shortFile = LogDirectory() + "\\short.rhg";
  std::string anyTail = LogDirectory() + "\\tail.rhg";
  Write(good, logimage::LogFile(1));
  std::vector<uint8_t> foreignBytes = logimage::LogFile(1);
  foreignBytes[0] = 'Q';
  Write(foreign, foreignBytes);
  std::vector<uint8_t> shortBytes = logimage::Header();
  shortBytes.resize(99);
  Write(shortFile, shortBytes);
  std::vector<uint8_t> tailBytes = logimage::LogFile(1);
  for (size_t i = 41; i < 50; ++i) tailBytes[i] = 'x';
  Write(anyTail, tailBytes);

  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)(nullptr));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)((LogDirectory() + "\\missing.rhg").c_str()));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)(shortFile.c_str()));
  EXPORT_CALL(CloseClientRegFile)();
  EXPECT_TRUE(EXPORT_CALL(OpenClientRegLogFile)(anyTail.c_str())) << "bytes after the signature's zero do not count";
  EXPORT_CALL(CloseClientRegFile)();

  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)(foreign.c_str()));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)(good.c_str())) << "the foreign file is still open";
  EXPORT_CALL(CloseClientRegFile)();
  EXPECT_TRUE(EXPORT_CALL(OpenClientRegLogFile)(good.c_str()));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegLogFile)(good.c_str())) << "fails while a file is open";
  EXPECT_EQ(EXPORT_CALL(GetFirstClientRegPos)(), 1) << "and that file stays open";
  EXPORT_CALL(CloseClientRegFile)();

  Write(TodayFile(), foreignBytes);
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegFile)(0, 0));
  EXPECT_FALSE(EXPORT_CALL(RefreshClientRegOffset)());
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr);
  EXPORT_CALL(CloseClientRegFile)();
  EXPECT_EQ(filebytes::Read(foreign), foreignBytes);
  EXPECT_EQ(filebytes::Read(TodayFile()), foreignBytes);
  EXPECT_EQ(filebytes::Read(shortFile), shortBytes);
  EXPECT_EQ(filebytes::Read(anyTail), tailBytes);
}

TEST_F(ClientRegExportsTest, DaysWithoutAFileOpenNothingAndCreateNothing) {
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegFile)(-1, 0));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegFile)(logimage::kFixtureTime, 0));
  EXPECT_FALSE(Exists(DayFile(logimage::kFixtureTime)));
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegFile)(0, 0));
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr);
  EXPECT_FALSE(EXPORT_CALL(RefreshClientRegOffset)());
  EXPECT_FALSE(EXPORT_CALL(ResetClientRegOffset)());
  EXPECT_FALSE(Exists(TodayFile())) << "only a write creates today's file";
}

TEST_F(ClientRegExportsTest, QueueOverTodaysFile) {
  Write(TodayFile(), logimage::LogFile(0));
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr);
  EXPECT_EQ(ReadOffsetOf(filebytes::Read(TodayFile())), 100) << "an unset offset is stored as the first record's";

  Write(TodayFile(), logimage::LogFile(0));
  ASSERT_TRUE(EXPORT_CALL(RefreshClientRegOffset)());
  EXPECT_EQ(ReadOffsetOf(filebytes::Read(TodayFile())), 250) << "an unset offset counts as 100";

  Write(TodayFile(), logimage::LogFile(2));
  const uint8_t* first = static_cast<const uint8_t*>(EXPORT_CALL(GetClientRegByOffset)());
  ASSERT_NE(first, nullptr);
  ClientRegItem one = NumberedItem(1);
  EXPECT_EQ(memcmp(first, &one, 100), 0);
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), first) << "the same record until the offset moves";
  ASSERT_TRUE(EXPORT_CALL(RefreshClientRegOffset)());
  const uint8_t* second = static_cast<const uint8_t*>(EXPORT_CALL(GetClientRegByOffset)());
  ASSERT_NE(second, nullptr);
  ClientRegItem two = NumberedItem(2);
  EXPECT_EQ(memcmp(second, &two, 100), 0);

  ASSERT_TRUE(EXPORT_CALL(ResetClientRegOffset)());
  EXPECT_EQ(ReadOffsetOf(filebytes::Read(TodayFile())), 400);
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr) << "nothing written since the reset";
  Append(TodayFile(), NumberedItem(3));
  const uint8_t* third = static_cast<const uint8_t*>(EXPORT_CALL(GetClientRegByOffset)());
  ASSERT_NE(third, nullptr);
  ClientRegItem three = NumberedItem(3);
  EXPECT_EQ(memcmp(third, &three, 100), 0);
  ASSERT_TRUE(EXPORT_CALL(RefreshClientRegOffset)());
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr);
  EXPECT_EQ(ReadOffsetOf(filebytes::Read(TodayFile())), 550);
}

TEST_F(ClientRegExportsTest, OffsetPastTheLastWholeRecordDeliversNothing) {
  std::vector<uint8_t> file = logimage::LogFile(3, 400);
  file.resize(100 + 2 * 150 + 60);
  Write(TodayFile(), file);
  EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr);
  for (int32_t offset : {-150, 50, 99}) {
    Write(TodayFile(), logimage::LogFile(2, offset));
    EXPECT_EQ(EXPORT_CALL(GetClientRegByOffset)(), nullptr) << offset;
  }
}

// Under Wine through the real registry, on Linux through the stand-in's.
TEST_F(ClientRegExportsTest, LogPathNamesTheFolderAndEachLevelOfItIsMade) {
  const std::vector<std::string> folders = {"C:\\onlinereg-log-test", "C:\\onlinereg-log-test\\logs",
                                            "C:\\onlinereg-log-test\\logs\\rlog"};
  const std::string dayFile = folders[2] + "\\u20100315.rhg";
  // Whatever happens, the value and the folders go: later tests share them under Wine.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    EXPORT_CALL(CloseClientRegFile)();
    DeleteFileA(dayFile.c_str());
    logpath::Clear(folders);
  }};
  logpath::Set(folders[2]);
  EXPECT_FALSE(EXPORT_CALL(OpenClientRegFile)(logimage::kFixtureTime, 0)) << "no file there yet";
  for (const std::string& folder : folders) EXPECT_TRUE(Exists(folder)) << folder;

  std::vector<uint8_t> file = logimage::Header();
  file.insert(file.end(), logimage::kFixtureCipher, logimage::kFixtureCipher + 150);
  Write(dayFile, file);
  ASSERT_TRUE(EXPORT_CALL(OpenClientRegFile)(logimage::kFixtureTime, 0));
  int32_t pos = 1;
  uint8_t full[150];
  ASSERT_TRUE(EXPORT_CALL(GetNextClientRegEx)(&pos, full));
  ClientRegItem expected = logimage::FixtureItem();
  EXPECT_EQ(memcmp(full, &expected, 150), 0);
}
