// Registration, removal and the status exports as callers meet them, across
// real processes, on Linux and under Wine.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_roles.h"
#include "exports.h"
#include "file_bytes.h"
#include "isolation.h"
#include "slot_image.h"

namespace {

using filebytes::Resolve;
using filebytes::SystemFile;

void WriteNewTable() { filebytes::Write(SystemFile("paramset_service.sys"), tableimage::NewTable()); }

// The address in network byte order, as callers pass it by value.
DWORD NetworkOrder(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  DWORD value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

// Runs `work` with the library loaded in a child process; its result is the
// child's exit status.
template <class Work>
int WithLibrary(Work work) {
  HMODULE module = LoadLibraryA("onlinereg.dll");
  if (module == nullptr) return 100;
  int result = work(module);
  FreeLibrary(module);
  return result;
}

#define EXPORT(name) Get<decltype(&::name)>(#name)

class RegistrationExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteNewTable();
    module_ = LoadLibraryA("onlinereg.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto take = EXPORT(GetNewHostMachInfo);
    while (take() != nullptr) {
    }
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  template <class Function>
  Function Get(const char* name) {
    return Resolve<Function>(module_, name);
  }
  int32_t Register(const char* ip, int32_t loginTime = 1700000000, BYTE limitUse = 0) {
    return EXPORT(AddUserByQelOnly)(ip, "pc-01", "Ann Lee", 7, "AB", "IC-1", 2, "EC", "ext", limitUse, loginTime);
  }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
};

}  // namespace

CHILD_ROLE(register_user) {
  return WithLibrary([&](HMODULE module) {
    auto add = Resolve<decltype(&AddUserByQelOnly)>(module, "AddUserByQelOnly");
    return add(args.at(0).c_str(), "desk-7.site", "Bea Roe", 12, "CARD-77", "IC-77", 4, "EX", "text", 0,
               std::stoi(args.at(1)));
  });
}

CHILD_ROLE(remove_user) {
  return WithLibrary([&](HMODULE module) {
    auto remove = Resolve<decltype(&DeleteUserQelOnly)>(module, "DeleteUserQelOnly");
    return remove(args.at(0).c_str(), nullptr, std::stoi(args.at(1)));
  });
}

// Exit status: FindIPIsShowedCallbroad's result plus one.
CHILD_ROLE(shown) {
  return WithLibrary([&](HMODULE module) {
    auto shown = Resolve<decltype(&FindIPIsShowedCallbroad)>(module, "FindIPIsShowedCallbroad");
    return shown(static_cast<DWORD>(std::stoul(args.at(0)))) + 1;
  });
}

TEST_F(RegistrationExportsTest, TheRoadOfARegistrationAcrossProcesses) {
  EXPORT(ResetClientRegOffset)();  // the queue starts at the end of today's log, if there is one yet
  {
    testsupport::SpawnedChild registering("register_user", {"10.7.7.7", "1700001000"});
    ASSERT_EQ(registering.Wait(), 0);
  }
  // Every key finds the user at once.
  OnlineInfo* user = EXPORT(FindInfoByIP)("10.7.7.7");
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->hostName, "desk-7.sit");
  EXPECT_NE(EXPORT(FindInfoByHostName)("DESK-7.SIT"), nullptr);
  EXPECT_NE(EXPORT(FindInfoByCustomerName)("bea roe"), nullptr);
  EXPECT_NE(EXPORT(FindInfoByCustomer)(12, "CARD-77"), nullptr);
  EXPECT_NE(EXPORT(FindInfoByICNo)("IC-77"), nullptr);
  EXPECT_EQ(EXPORT(GetOnlineCount)(), 1);

  // The event, once.
  HostMachInfo* event = EXPORT(GetNewHostMachInfo)();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->online, 1);
  EXPECT_EQ(int32_t{event->onlineTime}, 1700001000);
  EXPECT_EQ(EXPORT(GetNewHostMachInfo)(), nullptr);

  // The log record, by the shared offset and by a walk of today's file.
  const uint8_t* queued = static_cast<const uint8_t*>(EXPORT(GetClientRegByOffset)());
  ASSERT_NE(queued, nullptr);
  const uint8_t address[4] = {10, 7, 7, 7};
  EXPECT_EQ(memcmp(queued, address, 4), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(queued + 4), "desk-7.site") << "the caller's whole host name";
  EXPECT_EQ(queued[99], 1);
  ASSERT_TRUE(EXPORT(RefreshClientRegOffset)());
  EXPECT_EQ(EXPORT(GetClientRegByOffset)(), nullptr);
  ASSERT_TRUE(EXPORT(OpenClientRegFile)(0, 0));
  ASSERT_EQ(EXPORT(GetFirstClientRegPos)(), 1);
  int32_t pos = 1;
  uint8_t item[150];
  uint8_t last[150] = {};
  while (EXPORT(GetNextClientRegEx)(&pos, item)) memcpy(last, item, sizeof last);
  EXPORT(CloseClientRegFile)();
  EXPECT_EQ(memcmp(last, address, 4), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(last + 100), "IC-77");

  {
    testsupport::SpawnedChild removing("remove_user", {"10.7.7.7", "1700002000"});
    ASSERT_EQ(removing.Wait(), 0);
  }
  EXPECT_EQ(EXPORT(FindInfoByIP)("10.7.7.7"), nullptr);
  event = EXPORT(GetNewHostMachInfo)();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->online, 0);
  EXPECT_EQ(int32_t{event->onlineTime}, 1700001000) << "the slot's login time";
  EXPECT_EQ(int32_t{event->offlineTime}, 1700002000);
  EXPECT_STREQ(event->user.hostName, "desk-7.sit");
  queued = static_cast<const uint8_t*>(EXPORT(GetClientRegByOffset)());
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued[99], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(queued + 4), "desk-7.sit") << "removal logs the stored texts";
  EXPECT_STREQ(reinterpret_cast<const char*>(queued + 34), "Bea Roe");
}

TEST_F(RegistrationExportsTest, StatusExportsAnswerPerAddress) {
  ASSERT_EQ(Register("10.0.0.1", 1700000000, 2), 0);
  ASSERT_EQ(EXPORT(AddUserByQelOnly)("10.0.0.2", nullptr, "Bob", 3, "ABCDEF", nullptr, 0, nullptr, nullptr, 1,
                                     1700000000),
            0);
  EXPECT_EQ(EXPORT(IsUsed)("10.0.0.1", nullptr), 1);
  EXPECT_EQ(EXPORT(IsUsed)("10.0.0.3", nullptr), 0);
  EXPECT_EQ(EXPORT(IsUsed)(nullptr, nullptr), 0);

  int32_t cardType = -1;
  char head[4] = {'#', '#', '#', '#'};
  OnlineRegSystemTime when;
  memset(&when, 0xEE, sizeof when);
  ASSERT_EQ(EXPORT(IsUsedEx)("10.0.0.1", nullptr, &cardType, head, &when), 1);
  EXPECT_EQ(cardType, 7);
  EXPECT_EQ(std::string(head, 4), std::string("AB\0#", 4));
  time_t login = 1700000000;
  struct tm local = *localtime(&login);
  EXPECT_EQ(when.wYear, local.tm_year + 1900);
  EXPECT_EQ(when.wMonth, local.tm_mon + 1);
  EXPECT_EQ(when.wDayOfWeek, local.tm_wday);
  EXPECT_EQ(when.wDay, local.tm_mday);
  EXPECT_EQ(when.wHour, local.tm_hour);
  EXPECT_EQ(when.wMinute, local.tm_min);
  EXPECT_EQ(when.wSecond, local.tm_sec);
  EXPECT_EQ(when.wMilliseconds, 0);
  ASSERT_EQ(EXPORT(IsUsedEx)("10.0.0.2", nullptr, nullptr, head, &when), 1);
  EXPECT_EQ(std::string(head, 4), std::string("ABC#", 4));
  OnlineRegSystemTime untouched;
  memset(&untouched, 0xEE, sizeof untouched);
  OnlineRegSystemTime nobody = untouched;
  EXPECT_EQ(EXPORT(IsUsedEx)("10.0.0.3", nullptr, &cardType, head, &nobody), 0);
  EXPECT_EQ(memcmp(&nobody, &untouched, sizeof nobody), 0) << "nobody registered: left as it was";
  // No calendar record: none is written, and the rest still is.
  cardType = -1;
  memset(head, '#', sizeof head);
  EXPECT_EQ(EXPORT(IsUsedEx)("10.0.0.1", nullptr, &cardType, head, nullptr), 1);
  EXPECT_EQ(cardType, 7);
  EXPECT_EQ(std::string(head, 4), std::string("AB\0#", 4));
  EXPECT_EQ(EXPORT(IsUsedEx)("10.0.0.3", nullptr, &cardType, head, nullptr), 0);

  EXPECT_EQ(EXPORT(IsOnline)("10.0.0.1", "10.0.0.2"), 1);
  EXPECT_EQ(EXPORT(IsOnline)("10.0.0.3", "10.0.0.2"), 1);
  EXPECT_EQ(EXPORT(IsOnline)("10.0.0.1", "10.0.0.3"), 2);
  EXPECT_EQ(EXPORT(IsOnline)("10.0.0.3", "10.0.0.4"), 0);

  EXPECT_EQ(EXPORT(getLimitIPInfoByIP)("10.0.0.1"), 2);
  EXPECT_EQ(EXPORT(IsLimitUseByIP)("10.0.0.1"), 0) << "only the value 1 limits";
  EXPECT_EQ(EXPORT(IsLimitUseByIP)("10.0.0.2"), 1);
  EXPECT_EQ(EXPORT(getLimitIPInfoByIP)("10.0.0.3"), 0);
  EXPECT_EQ(EXPORT(getLimitIPInfoByIP)(nullptr), 0);

  EXPECT_EQ(EXPORT(GetOnlineCount)(), 2);
  EXPECT_EQ(EXPORT(GetRegistCount)(), 2);
  EXPECT_EQ(EXPORT(DeleteUserQelOnly)("10.0.0.1", "ignored", 0), 0);
  EXPECT_EQ(EXPORT(DeleteUserQelOnly)("10.0.0.1", nullptr, 0), 0) << "nobody there any more";
  EXPECT_EQ(EXPORT(GetOnlineCount)(), 1);
  EXPECT_EQ(EXPORT(GetRegistCount)(), 1);
  auto take = EXPORT(GetNewHostMachInfo);
  HostMachInfo* event = nullptr;
  for (HostMachInfo* next = take(); next != nullptr; next = take()) event = next;
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->online, 0);
  EXPECT_GE(int32_t{event->offlineTime}, static_cast<int32_t>(time(nullptr)) - 60) << "0 stands for now";
}

namespace {

// Sets the process's time zone as its C runtime reads it.
void SetZone(const char* zone) {
#if defined(_WIN32)
  _putenv_s("TZ", zone);
  _tzset();
#else
  setenv("TZ", zone, 1);
  tzset();
#endif
}

// Puts back the zone the process had.
class ZoneRestorer {
 public:
  ZoneRestorer() : had_(getenv("TZ") != nullptr), zone_(had_ ? getenv("TZ") : "") {}
  ~ZoneRestorer() {
#if defined(_WIN32)
    _putenv_s("TZ", had_ ? zone_.c_str() : "");
    _tzset();
#else
    if (had_) {
      setenv("TZ", zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

 private:
  bool had_;
  std::string zone_;
};

}  // namespace

// The login time in calendar form is what the C runtime's localtime gives
// in the calling process, whatever zone that process has set.
TEST_F(RegistrationExportsTest, LoginTimeIsTheRuntimesLocalTimeInEveryZone) {
  ZoneRestorer restorer;
  const int32_t kTimes[] = {1162500000, 1700000000, 1720000000, 31536000, 0};
  for (size_t n = 0; n + 1 < sizeof kTimes / sizeof kTimes[0]; ++n) {
    ASSERT_EQ(Register(("10.30.0." + std::to_string(n)).c_str(), kTimes[n]), 0);
  }
  // A login time of exactly 0 cannot be registered (0 means now): another
  // writer's slot holds it, written into the table file in place.
  OnlineSlot zero = tableimage::MakeSlot({'$', "10.30.0.4", "pc", "Ann", 7, "AB"});
  HANDLE file = CreateFileA(SystemFile("paramset_service.sys").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_EQ(SetFilePointer(file, 200 + 200 * 5, nullptr, FILE_BEGIN), 200u + 200u * 5u);  // the first free position
  ASSERT_TRUE(WriteFile(file, &zero, sizeof zero, &written, nullptr));
  CloseHandle(file);
  for (const char* zone : {"EST5EDT", "PST8PDT", "JST-9", "UTC0"}) {
    SetZone(zone);
    for (size_t n = 0; n < sizeof kTimes / sizeof kTimes[0]; ++n) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(kTimes[n]));
      OnlineRegSystemTime when;
      memset(&when, 0xEE, sizeof when);
      ASSERT_EQ(EXPORT(IsUsedEx)(("10.30.0." + std::to_string(n)).c_str(), nullptr, nullptr, nullptr, &when), 1);
      time_t login = kTimes[n];
      const struct tm* local = localtime(&login);
      if (local == nullptr) {  // the runtime has no calendar for it: the record is left alone
        EXPECT_EQ(when.wYear, 0xEEEE);
        continue;
      }
      EXPECT_EQ(when.wYear, local->tm_year + 1900);
      EXPECT_EQ(when.wMonth, local->tm_mon + 1);
      EXPECT_EQ(when.wDayOfWeek, local->tm_wday);
      EXPECT_EQ(when.wDay, local->tm_mday);
      EXPECT_EQ(when.wHour, local->tm_hour);
      EXPECT_EQ(when.wMinute, local->tm_min);
      EXPECT_EQ(when.wSecond, local->tm_sec);
      EXPECT_EQ(when.wMilliseconds, 0);
    }
  }
}

TEST_F(RegistrationExportsTest, RegistrationResultsThroughTheExport) {
  auto add = EXPORT(AddUserByQelOnly);
  EXPECT_EQ(add(std::string(20, '1').c_str(), "pc", "Ann", 7, "C", nullptr, 0, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(add("10.0.0.1", "pc", nullptr, 7, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 5);
  EXPECT_EQ(add("10.0.0.1", "pc", nullptr, 7, "C", nullptr, 0, nullptr, nullptr, 0, 0), 3);
  EXPECT_EQ(add("10.0.0.1", "pc", "Ann", 0, "C", nullptr, 0, nullptr, nullptr, 0, 0), 4);
  EXPECT_EQ(add("10.0.0.1", "pc", "Ann", 101, "C", nullptr, 0, nullptr, nullptr, 0, 0), 4);
  EXPECT_EQ(EXPORT(GetOnlineCount)(), 0);
  EXPECT_EQ(add(nullptr, nullptr, "Ann", 1, "C", nullptr, 0, nullptr, nullptr, 0, 0), 0) << "null ip: the empty one";
  EXPECT_EQ(EXPORT(IsUsed)("", nullptr), 1);
}

// The result names of the callers' header, each met where its meaning says.
TEST_F(RegistrationExportsTest, NamedResultsMeanWhatTheySay) {
  auto add = EXPORT(AddUserByQelOnly);
  auto remove = EXPORT(DeleteUserQelOnly);
  auto online = EXPORT(IsOnline);
  auto shown = EXPORT(FindIPIsShowedCallbroad);
  auto insertHost = EXPORT(InsertHostNameWithIP);
  char name[32] = {};
  auto getHost = [&](const char* ip) { return EXPORT(GetHostNameByIP)(ip, name, sizeof name); };
  const std::string longIp(20, '1');
  const std::string longName(31, 'n');
  // The host-name map keeps its records from run to run (under Wine in the
  // test prefix's system folder), so this run's address must be new to it.
  std::random_device random;
  const std::string hostIp = "10.8." + std::to_string(random() % 250) + "." + std::to_string(random() % 250 + 1);
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t named;
  } cases[] = {
      {"address too long", [&] { return add(longIp.c_str(), "pc", "Ann", 7, "C", nullptr, 0, nullptr, nullptr, 0, 0); },
       ONLINEREG_BAD_IP},
      {"no card number", [&] { return add("10.9.0.1", "pc", "Ann", 7, "", nullptr, 0, nullptr, nullptr, 0, 0); },
       ONLINEREG_BAD_CARD_NO},
      {"no customer name", [&] { return add("10.9.0.1", "pc", "", 7, "C", nullptr, 0, nullptr, nullptr, 0, 0); },
       ONLINEREG_BAD_CUSTOMER_NAME},
      {"card type 0", [&] { return add("10.9.0.1", "pc", "Ann", 0, "C", nullptr, 0, nullptr, nullptr, 0, 0); },
       ONLINEREG_BAD_CARD_TYPE},
      {"neither online", [&] { return online("10.9.0.1", "10.9.0.2"); }, ONLINEREG_NEITHER_ONLINE},
      {"registered", [&] { return add("10.9.0.1", "pc", "Ann", 7, "C", nullptr, 0, nullptr, nullptr, 0, 0); },
       ONLINEREG_REGISTERED},
      {"first online", [&] { return online("10.9.0.1", "10.9.0.2"); }, ONLINEREG_FIRST_ONLINE},
      {"second online", [&] { return online("10.9.0.2", "10.9.0.1"); }, ONLINEREG_SECOND_ONLINE},
      {"first shown", [&] { return shown(NetworkOrder(10, 9, 0, 1)); }, ONLINEREG_FIRST_SHOWN},
      {"shown before", [&] { return shown(NetworkOrder(10, 9, 0, 1)); }, ONLINEREG_SHOWN_BEFORE},
      {"removed", [&] { return remove("10.9.0.1", nullptr, 0); }, ONLINEREG_REMOVED},
      {"not registered", [&] { return shown(NetworkOrder(10, 9, 0, 1)); }, ONLINEREG_NOT_REGISTERED},
      {"host address too long", [&] { return insertHost(longIp.c_str(), "pc"); }, ONLINEREG_HOST_BAD_IP},
      {"host name too long", [&] { return insertHost(hostIp.c_str(), longName.c_str()); }, ONLINEREG_HOST_BAD_NAME},
      {"host name not found", [&] { return getHost(hostIp.c_str()); }, ONLINEREG_HOST_NOT_FOUND},
      {"host name stored", [&] { return insertHost(hostIp.c_str(), "pc-9"); }, ONLINEREG_HOST_STORED},
      {"host name found", [&] { return getHost(hostIp.c_str()); }, ONLINEREG_HOST_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.named) << c.what;
  EXPECT_STREQ(name, "pc-9");
  const HostMachInfo* event = EXPORT(GetNewHostMachInfo)();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->online, ONLINEREG_EVENT_REGISTRATION);
  event = EXPORT(GetNewHostMachInfo)();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->online, ONLINEREG_EVENT_REMOVAL);
}

// A byte argument fills a whole 32-bit position, of which only the low
// eight bits are read: 255 is kept, 256 is 0, 0x101 is 1.
TEST_F(RegistrationExportsTest, ByteArgumentsAreTheirLowEightBits) {
  typedef int32_t(WINAPI * AddWithWideBytes)(const char*, const char*, const char*, int32_t, const char*, const char*,
                                             DWORD, const char*, const char*, DWORD, int32_t);
  auto add = Get<AddWithWideBytes>("AddUserByQelOnly");
  const struct {
    const char* ip;
    DWORD passed;
    uint8_t kept;
  } cases[] = {{"10.50.0.1", 0xFF, 0xFF}, {"10.50.0.2", 0x100, 0}, {"10.50.0.3", 0x101, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(add(c.ip, "pc", "Ann", 7, "C", nullptr, c.passed, nullptr, nullptr, c.passed, 0), 0) << c.ip;
    EXPECT_EQ(EXPORT(getLimitIPInfoByIP)(c.ip), c.kept) << c.ip;
    const OnlineInfo* user = EXPORT(FindInfoByIP)(c.ip);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->extFlag, c.kept) << c.ip;
    EXPECT_EQ(EXPORT(IsLimitUseByIP)(c.ip), c.kept == 1 ? 1 : 0) << c.ip;
  }
}

TEST_F(RegistrationExportsTest, ShownMarkIsSetOnceForEveryProcess) {
  const DWORD address = NetworkOrder(10, 5, 5, 5);
  const std::string argument = std::to_string(address);
  auto shown = EXPORT(FindIPIsShowedCallbroad);
  EXPECT_EQ(shown(address), -1) << "nobody there";
  ASSERT_EQ(Register("10.5.5.5"), 0);
  EXPECT_EQ(shown(address), 0) << "the first time";
  {
    testsupport::SpawnedChild other("shown", {argument});
    EXPECT_EQ(other.Wait(), 2) << "another process sees the mark: 1";
  }
  EXPECT_EQ(shown(address), 1);
  ASSERT_EQ(Register("10.5.5.5"), 0);
  {
    testsupport::SpawnedChild other("shown", {argument});
    EXPECT_EQ(other.Wait(), 1) << "a new registration clears it: 0";
  }
  EXPECT_EQ(shown(address), 1);
  ASSERT_EQ(Register("10.005.5.9"), 0);
  EXPECT_EQ(shown(NetworkOrder(10, 5, 5, 9)), -1) << "the address text has no leading zeros";
}

// Unloading changes no shared file: everything was flushed or written as
// it happened, and the table keeps its users for the next process.
TEST_F(RegistrationExportsTest, UnloadingLeavesEveryFileAsItWas) {
  ASSERT_EQ(Register("10.3.3.3"), 0);
  ASSERT_EQ(EXPORT(InsertHostNameWithIP)("10.3.3.3", "desk"), 0);
  auto read = [](const char* name) { return filebytes::Read(SystemFile(name)); };
  const char* files[] = {"paramset_service.sys", "service_map.sys", "HostName_map.sys"};
  std::vector<std::vector<uint8_t>> before;
  for (const char* name : files) before.push_back(read(name));
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(read(files[i]), before[i]) << files[i];
  module_ = LoadLibraryA("onlinereg.dll");
  ASSERT_NE(module_, nullptr);
  EXPECT_EQ(EXPORT(IsUsed)("10.3.3.3", nullptr), 1) << "the next load finds the user";
}
