// Every export handed what a careless caller hands it: null and empty texts,
// texts at their field's width and one over, 64 KiB texts, malformed
// addresses, extreme integers, positions and buffer sizes out of range. Each
// text ends right before a page that cannot be read, so a read past its zero
// faults; an argument that is never read points into that page. Each row
// checks the documented result, and that every file is byte for byte as it
// was when the call must change nothing. The same source runs on Linux (also
// under the sanitizers) and under Wine against onlinereg.dll.

#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "exports.h"
#include "file_bytes.h"
#include "guard_page.h"
#include "isolation.h"

namespace {

using filebytes::Resolve;
using filebytes::SystemFile;

// The users the world holds. The first has every text at its field's full
// width and is limited; the second is ordinary.
const std::string kIp = "111.222.111.222.12";                   // 18
const std::string kHost = "HOST-NAME1";                          // 10
const std::string kName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";      // 30
const std::string kCard = "123456789012345678";                  // 18
const std::string kIc = "IC3456789012345678";                    // 18
const std::string kStoredHostName = "fifteen-chars-x";           // 15
constexpr int32_t kCardType = 42;
const char kOtherIp[] = "10.0.0.2";
// Where rows that register put their user, removed again afterwards.
const char kScratchIp[] = "10.9.9.9";

const std::vector<std::string> kMalformedAddresses = {
    "1.2.3", "999.1.1.1", "a.b.c.d", " 1.2.3.4", "123.123.123.123.123" /* 19 */, "123.123.123.123.1234" /* 20 */};

// A text argument: absent, or a text.
struct Text {
  std::string label;
  bool null;
  std::string value;
};

Text Null() { return {"null", true, ""}; }
Text Of(const std::string& value) {
  std::string label = value.size() > 40 ? std::to_string(value.size()) + " characters" : "\"" + value + "\"";
  return {label, false, value};
}
std::string Huge(const std::string& head, char filler = 'x') {
  return head + std::string(65536 - 1 - head.size(), filler);
}

// The texts every key of a lookup is tried with, and whether each names the
// registered user: null, empty, the key at its field's width, one character
// over, 64 KiB that begin with the key, and the malformed addresses.
struct KeyCase {
  Text text;
  bool found;
};
std::vector<KeyCase> KeyCases(const std::string& key) {
  std::vector<KeyCase> cases = {
      {Null(), false}, {Of(""), false}, {Of(key), true}, {Of(key + "3"), false}, {Of(Huge(key)), false}};
  for (const std::string& address : kMalformedAddresses) cases.push_back({Of(address), false});
  return cases;
}

// Every file the library writes: when a call must change nothing, all of
// them are as they were.
std::vector<std::string> WatchedFiles() {
  char day[32];
  time_t now = time(nullptr);
  strftime(day, sizeof day, "\\u%Y%m%d.rhg", localtime(&now));
  return {SystemFile("paramset_service.sys"), SystemFile("paramset_service.sys_"), SystemFile("service_map.sys"),
          SystemFile("HostName_map.sys"), SystemFile("RLog") + day};
}

struct Row {
  std::string call;
  bool changesNothing;
  std::function<void()> run;  // calls the export and checks its result
};

#define EXPORT(name) Get<decltype(&::name)>(#name)

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A host without a table (under Wine earlier tests leave theirs); the
    // side maps may hold what earlier tests left, and no row relies on them
    // being empty.
    DeleteFileA(SystemFile("paramset_service.sys").c_str());
    module_ = LoadLibraryA("onlinereg.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto add = EXPORT(AddUserByQelOnly);
    ASSERT_EQ(add(kIp.c_str(), kHost.c_str(), kName.c_str(), kCardType, kCard.c_str(), kIc.c_str(), 9, "CODE567",
                  "extended text, thirty chars..", 1, 1234567890),
              0);
    ASSERT_EQ(add(kOtherIp, "pc-02", "Bo", 7, "C-2", "IC-2", 0, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(EXPORT(InsertHostNameWithIP)(kIp.c_str(), kStoredHostName.c_str()), 0);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  template <class Function>
  Function Get(const char* name) {
    return Resolve<Function>(module_, name);
  }

  const char* Place(const Text& text) { return text.null ? nullptr : guard_.Place(text.value); }
  const char* Unreadable() { return guard_.Unreadable(); }
  // Caller's memory of `bytes` bytes, ending at the unreadable page, filled
  // with a pattern so that what a call wrote can be told.
  template <class T = char>
  T* CallersMemory(size_t bytes) {
    char* memory = callers_.End(bytes);
    memset(memory, 0x5A, bytes);
    return reinterpret_cast<T*>(memory);
  }

  std::vector<std::vector<uint8_t>> Snapshot() {
    std::vector<std::vector<uint8_t>> files;
    for (const std::string& path : WatchedFiles()) files.push_back(filebytes::Read(path));
    return files;
  }

  void Run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.call);
      std::vector<std::vector<uint8_t>> before = Snapshot();
      row.run();
      if (!row.changesNothing) continue;
      std::vector<std::vector<uint8_t>> after = Snapshot();
      for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i] == after[i]) << WatchedFiles()[i];
    }
  }

  // Removes the user a row registered, so that the next row meets the same
  // world.
  void RemoveScratch(const char* ip) { EXPECT_EQ(EXPORT(DeleteUserQelOnly)(ip, nullptr, 0), 0); }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
  GuardedMemory guard_{70000};
  GuardedMemory callers_{4096};
  GuardedMemory times_{4096};
};

TEST_F(BadInputTest, StubsReadNoArgument) {
  std::vector<Row> rows;
  const uint32_t unreadable = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Unreadable()));
  for (uint32_t value : {uint32_t{0}, uint32_t{0xFFFFFFFF}, uint32_t{0x80000000}, unreadable}) {
    std::string label = "(" + std::to_string(value) + ", ...)";
    rows.push_back({"AddUser" + label, true, [=] {
                      EXPECT_EQ(EXPORT(AddUser)(value, value, value, value, value, value, value, value), 0);
                    }});
    rows.push_back({"AddUserEx" + label, true, [=] {
                      EXPECT_EQ(EXPORT(AddUserEx)(value, value, value, value, value, value, value, value, value), 0);
                    }});
    rows.push_back({"DeleteUser" + label, true, [=] { EXPECT_EQ(EXPORT(DeleteUser)(value, value), 0); }});
    rows.push_back({"CheckUserID" + label, true, [=] { EXPECT_EQ(EXPORT(CheckUserID)(value, value), 1); }});
  }
  rows.push_back({"ClearRegistCount()", true, [=] { EXPECT_EQ(EXPORT(ClearRegistCount)(), 0); }});
  rows.push_back({"GetOnlineCount()", true, [=] { EXPECT_EQ(EXPORT(GetOnlineCount)(), 2); }});
  rows.push_back({"GetRegistCount()", true, [=] { EXPECT_EQ(EXPORT(GetRegistCount)(), 2); }});
  rows.push_back({"GetFirstOnlineInfoPos()", true, [=] { EXPECT_EQ(EXPORT(GetFirstOnlineInfoPos)(), 2); }});
  Run(rows);
}

TEST_F(BadInputTest, LookupsByEveryKey) {
  struct Lookup {
    const char* name;
    std::string key;
    std::function<OnlineInfo*(const char*)> plain;
    std::function<bool(const char*, OnlineInfo*)> callers;
  };
  const std::vector<Lookup> lookups = {
      {"FindInfoByIP", kIp, EXPORT(FindInfoByIP), EXPORT(FindInfoByIP_s)},
      {"FindInfoByHostName", kHost, EXPORT(FindInfoByHostName), EXPORT(FindInfoByHostName_s)},
      {"FindInfoByCustomerName", kName, EXPORT(FindInfoByCustomerName), EXPORT(FindInfoByCustomerName_s)},
      {"FindInfoByICNo", kIc, EXPORT(FindInfoByICNo), EXPORT(FindInfoByICNo_s)},
      {"FindInfoByCustomer(0, )", kCard, [this](const char* card) { return EXPORT(FindInfoByCustomer)(0, card); },
       [this](const char* card, OnlineInfo* info) { return EXPORT(FindInfoByCustomer_s)(0, card, info); }},
  };
  std::vector<Row> rows;
  for (const Lookup& lookup : lookups) {
    std::vector<KeyCase> cases = KeyCases(lookup.key);
    if (lookup.key == kHost) {
      // The retry with the part before the first dot, also of a huge name.
      cases.push_back({Of(kHost + ".site"), true});
      cases.push_back({Of(Huge(kHost + ".")), true});
      cases.push_back({Of(".site"), false});
    }
    for (const KeyCase& key : cases) {
      std::string call = std::string(lookup.name) + " " + key.text.label;
      rows.push_back({call, true, [=] {
                        OnlineInfo* info = lookup.plain(Place(key.text));
                        EXPECT_EQ(info != nullptr, key.found);
                        if (info != nullptr) {
                          EXPECT_EQ(std::string(info->ip, strnlen(info->ip, 19)), kIp);
                        }
                      }});
      rows.push_back({call + " into a record before the unreadable page", true, [=] {
                        OnlineInfo* info = CallersMemory<OnlineInfo>(sizeof(OnlineInfo));
                        EXPECT_EQ(lookup.callers(Place(key.text), info), key.found);
                        if (key.found) {
                          EXPECT_EQ(memcmp(info->ip, kIp.c_str(), kIp.size()), 0);
                        }
                      }});
      rows.push_back({call + " into no record", true,
                      [=] { EXPECT_EQ(lookup.callers(Place(key.text), nullptr), key.found); }});
    }
  }
  for (int32_t cardType : {INT_MIN, -1, 7, 101, INT_MAX}) {
    rows.push_back({"FindInfoByCustomer(" + std::to_string(cardType) + ", card)", true, [=] {
                      EXPECT_EQ(EXPORT(FindInfoByCustomer)(cardType, kCard.c_str()), nullptr);
                      EXPECT_FALSE(EXPORT(FindInfoByCustomer_s)(cardType, kCard.c_str(), nullptr));
                    }});
  }
  rows.push_back({"FindInfoByCustomer(42, card)", true,
                  [=] { EXPECT_NE(EXPORT(FindInfoByCustomer)(kCardType, kCard.c_str()), nullptr); }});
  Run(rows);
}

TEST_F(BadInputTest, WalkPositions) {
  // A new table's first slot is inert, so the users are at slots 1 and 2:
  // positions 2 and 3.
  struct Case {
    int32_t position;
    bool found;
    int32_t after;
  };
  const Case cases[] = {
      {0, false, 0}, {-1, false, 0}, {INT_MIN, false, 0}, {INT_MAX, false, 0}, {2400, false, 0}, {2399, false, 0},
      {4, false, 0}, {1, true, 3},   {2, true, 3},      {3, true, 4}};
  std::vector<Row> rows;
  for (const Case& c : cases) {
    std::string label = "(" + std::to_string(c.position) + ")";
    rows.push_back({"GetNextOnlineInfo" + label, true, [=] {
                      int32_t* pos = CallersMemory<int32_t>(sizeof(int32_t));
                      *pos = c.position;
                      EXPECT_EQ(EXPORT(GetNextOnlineInfo)(pos) != nullptr, c.found);
                      EXPECT_EQ(*pos, c.after);
                    }});
    rows.push_back({"GetNextOnlineInfo_s" + label, true, [=] {
                      int32_t pos = c.position;
                      OnlineInfo* info = CallersMemory<OnlineInfo>(sizeof(OnlineInfo));
                      EXPECT_EQ(EXPORT(GetNextOnlineInfo_s)(&pos, info), c.found);
                      EXPECT_EQ(pos, c.after);
                      pos = c.position;
                      EXPECT_EQ(EXPORT(GetNextOnlineInfo_s)(&pos, nullptr), c.found);
                    }});
  }
  rows.push_back({"GetNextOnlineInfo(null)", true, [=] { EXPECT_EQ(EXPORT(GetNextOnlineInfo)(nullptr), nullptr); }});
  rows.push_back({"GetNextOnlineInfo_s(null, null)", true,
                  [=] { EXPECT_FALSE(EXPORT(GetNextOnlineInfo_s)(nullptr, nullptr)); }});
  Run(rows);
}

TEST_F(BadInputTest, StatusByAddress) {
  std::vector<Row> rows;
  for (const KeyCase& key : KeyCases(kIp)) {
    const std::string& label = key.text.label;
    int32_t expected = key.found ? 1 : 0;
    rows.push_back({"IsUsed(" + label + ", unreadable)", true,
                    [=] { EXPECT_EQ(EXPORT(IsUsed)(Place(key.text), Unreadable()), expected); }});
    rows.push_back({"IsUsedEx(" + label + ") into memory before the unreadable page", true, [=] {
                      int32_t cardType = -5;
                      char* head = CallersMemory(3);
                      OnlineRegSystemTime* when = reinterpret_cast<OnlineRegSystemTime*>(times_.End(sizeof(OnlineRegSystemTime)));
                      memset(when, 0x5A, sizeof *when);
                      EXPECT_EQ(EXPORT(IsUsedEx)(Place(key.text), Unreadable(), &cardType, head, when), expected);
                      EXPECT_EQ(cardType, key.found ? kCardType : -5);
                      EXPECT_EQ(std::string(head, 3), key.found ? kCard.substr(0, 3) : std::string(3, 0x5A));
                      EXPECT_EQ(when->wYear, key.found ? 2009 : 0x5A5A);
                    }});
    rows.push_back({"IsUsedEx(" + label + ") with no outputs", true,
                    [=] {
                      EXPECT_EQ(EXPORT(IsUsedEx)(Place(key.text), nullptr, nullptr, nullptr, nullptr), expected);
                    }});
    rows.push_back({"IsOnline(" + label + ", other)", true,
                    [=] { EXPECT_EQ(EXPORT(IsOnline)(Place(key.text), "10.255.0.1"), key.found ? 2 : 0); }});
    rows.push_back({"IsOnline(other, " + label + ")", true,
                    [=] { EXPECT_EQ(EXPORT(IsOnline)(kOtherIp, Place(key.text)), key.found ? 1 : 2); }});
    rows.push_back({"IsLimitUseByIP(" + label + ")", true,
                    [=] { EXPECT_EQ(EXPORT(IsLimitUseByIP)(Place(key.text)), expected); }});
    rows.push_back({"getLimitIPInfoByIP(" + label + ")", true,
                    [=] { EXPECT_EQ(EXPORT(getLimitIPInfoByIP)(Place(key.text)), expected); }});
    if (!key.found) {
      rows.push_back({"DeleteUserQelOnly(" + label + ", unreadable, 0) of nobody", true,
                      [=] { EXPECT_EQ(EXPORT(DeleteUserQelOnly)(Place(key.text), Unreadable(), 0), 0); }});
    }
  }
  for (int32_t logoutTime : {INT_MIN, -1, INT_MAX}) {
    rows.push_back({"DeleteUserQelOnly(nobody, null, " + std::to_string(logoutTime) + ")", true,
                    [=] { EXPECT_EQ(EXPORT(DeleteUserQelOnly)("10.255.0.1", nullptr, logoutTime), 0); }});
  }
  for (uint32_t address : {uint32_t{0}, uint32_t{0xFFFFFFFF}, uint32_t{0x0100007F}}) {
    rows.push_back({"FindIPIsShowedCallbroad(" + std::to_string(address) + ")", true,
                    [=] { EXPECT_EQ(EXPORT(FindIPIsShowedCallbroad)(address), -1); }});
  }
  Run(rows);
}

TEST_F(BadInputTest, RegistrationArguments) {
  // Each argument in turn; the others are those of a valid registration.
  struct Args {
    Text ip = Of(kScratchIp);
    Text hostName = Of("pc-99");
    Text customerName = Of("Cy");
    int32_t cardType = 3;
    Text cardNo = Of("C-99");
    Text icNo = Of("IC-99");
    Text extCode = Of("EC");
    Text extText = Of("text");
    int32_t loginTime = 0;
  };
  struct Case {
    std::string label;
    Args args;
    int32_t expected;
    std::string registeredAs;  // where a registration went, to remove it again
  };
  std::vector<Case> cases;
  auto vary = [&](const std::string& name, std::function<void(Args&, const Text&)> set,
                  const std::vector<std::pair<Text, int32_t>>& values) {
    for (const auto& value : values) {
      Args args;
      set(args, value.first);
      cases.push_back({name + " " + value.first.label, args, value.second, kScratchIp});
    }
  };
  // Addresses are texts: nothing but their length is checked, and one of 19
  // characters is kept as its first 18.
  const std::string ip19 = "10.9.9.9..........3";
  struct IpCase {
    Text ip;
    int32_t expected;
    std::string registeredAs;
  };
  std::vector<IpCase> ipCases = {
      {Null(), 0, ""}, {Of(""), 0, ""}, {Of(ip19), 0, ip19.substr(0, 18)}, {Of(ip19 + "4"), 1, ""},
      {Of(Huge(kScratchIp)), 1, ""}};
  for (const std::string& address : kMalformedAddresses) {
    ipCases.push_back({Of(address), address.size() <= 19 ? 0 : 1, address.substr(0, 18)});
  }
  for (const IpCase& ipCase : ipCases) {
    Args a;
    a.ip = ipCase.ip;
    cases.push_back({"ip " + ipCase.ip.label, a, ipCase.expected, ipCase.registeredAs});
  }
  vary("hostName", [](Args& a, const Text& t) { a.hostName = t; },
       {{Null(), 0}, {Of(""), 0}, {Of(kHost), 0}, {Of(kHost + "X"), 0}, {Of(Huge(kHost)), 0}});
  vary("customerName", [](Args& a, const Text& t) { a.customerName = t; },
       {{Null(), 3}, {Of(""), 3}, {Of(kName), 0}, {Of(kName + "X"), 3}, {Of(Huge(kName)), 3}});
  vary("cardNo", [](Args& a, const Text& t) { a.cardNo = t; },
       {{Null(), 5}, {Of(""), 5}, {Of(kCard), 0}, {Of(kCard + "X"), 5}, {Of(Huge(kCard)), 5}});
  vary("icNo", [](Args& a, const Text& t) { a.icNo = t; },
       {{Null(), 0}, {Of(""), 0}, {Of(kIc), 0}, {Of(kIc + "X"), 0}, {Of(Huge(kIc)), 0}});
  vary("extCode", [](Args& a, const Text& t) { a.extCode = t; },
       {{Null(), 0}, {Of(""), 0}, {Of("CODE567"), 0}, {Of("CODE5678"), 0}, {Of(Huge("CODE")), 0}});
  vary("extText", [](Args& a, const Text& t) { a.extText = t; },
       {{Null(), 0}, {Of(""), 0}, {Of(kName), 0}, {Of(kName + "X"), 0}, {Of(Huge(kName)), 0}});
  for (int32_t cardType : {INT_MIN, -1, 0, 101, INT_MAX}) {
    Args a;
    a.cardType = cardType;
    cases.push_back({"cardType " + std::to_string(cardType), a, 4, ""});
  }
  for (int32_t loginTime : {INT_MIN, -1, INT_MAX}) {
    Args a;
    a.loginTime = loginTime;
    cases.push_back({"loginTime " + std::to_string(loginTime), a, 0, kScratchIp});
  }

  std::vector<Row> rows;
  for (const Case& c : cases) {
    bool refused = c.expected != 0;
    std::string removeAs = c.registeredAs;
    rows.push_back({"AddUserByQelOnly " + c.label, refused, [=] {
                      // Only one text is varied at a time, so only it needs the guarded place.
                      const Args& a = c.args;
                      auto text = [&](const Text& t) { return t.null ? nullptr : t.value.c_str(); };
                      auto placed = [&](const Text& t, const Text& base) {
                        return t.value == base.value && t.null == base.null ? text(t) : Place(t);
                      };
                      Args plain;
                      int32_t result = EXPORT(AddUserByQelOnly)(
                          placed(a.ip, plain.ip), placed(a.hostName, plain.hostName),
                          placed(a.customerName, plain.customerName), a.cardType, placed(a.cardNo, plain.cardNo),
                          placed(a.icNo, plain.icNo), 1, placed(a.extCode, plain.extCode),
                          placed(a.extText, plain.extText), 0, a.loginTime);
                      EXPECT_EQ(result, c.expected);
                      if (!refused) {
                        EXPECT_EQ(EXPORT(IsUsed)(removeAs.c_str(), nullptr), 1);
                        RemoveScratch(removeAs.c_str());
                        EXPECT_EQ(EXPORT(IsUsed)(removeAs.c_str(), nullptr), 0);
                      }
                      EXPECT_EQ(EXPORT(GetOnlineCount)(), 2);
                    }});
  }
  Run(rows);
}

TEST_F(BadInputTest, HostNames) {
  auto insert = EXPORT(InsertHostNameWithIP);
  auto get = EXPORT(GetHostNameByIP);
  std::vector<Row> rows;
  // Addresses the map stores: each is read back as stored, whatever the map
  // held before.
  std::vector<Text> storable = {Of(""), Of("10.7.7.7")};
  for (const std::string& address : kMalformedAddresses) {
    if (address.size() <= 18) storable.push_back(Of(address));
  }
  for (const Text& ip : storable) {
    rows.push_back({"InsertHostNameWithIP(" + ip.label + ", name), then GetHostNameByIP", false, [=] {
                      EXPECT_EQ(insert(Place(ip), "stored-name"), 0);
                      char buffer[32];
                      memset(buffer, 0x5A, sizeof buffer);
                      EXPECT_EQ(get(Place(ip), buffer, sizeof buffer), 0);
                      EXPECT_STREQ(buffer, "stored-name");
                    }});
  }
  // Addresses that never match: 19 characters are stored cut to 18, and
  // longer ones are refused.
  for (const Text& ip : {Null(), Of(kIp + "3"), Of("123.123.123.123.123"), Of("123.123.123.123.1234"), Of(Huge(kIp))}) {
    rows.push_back({"GetHostNameByIP(" + ip.label + ")", true, [=] {
                      char* buffer = CallersMemory(32);
                      EXPECT_EQ(get(Place(ip), buffer, 32), 1);
                      EXPECT_EQ(std::string(buffer, 32), std::string(32, 0x5A));
                    }});
  }
  for (const Text& ip : {Null(), Of("123.123.123.123.1234"), Of(Huge(kIp))}) {
    rows.push_back({"InsertHostNameWithIP(" + ip.label + ", name)", true,
                    [=] { EXPECT_EQ(insert(Place(ip), "name"), 1); }});
  }
  for (const Text& name : {Null(), Of(""), Of(std::string(31, 'n')), Of(Huge("n"))}) {
    rows.push_back({"InsertHostNameWithIP(ip, " + name.label + ")", true,
                    [=] { EXPECT_EQ(insert(kScratchIp, Place(name)), 2); }});
  }
  for (const std::string& name : {std::string(15, 'n'), std::string(16, 'n'), std::string(30, 'n')}) {
    rows.push_back({"InsertHostNameWithIP(ip, " + Of(name).label + ")", false, [=] {
                      EXPECT_EQ(insert(kScratchIp, Place(Of(name))), 0);
                      char buffer[32];
                      EXPECT_EQ(get(kScratchIp, buffer, sizeof buffer), 0);
                      EXPECT_EQ(std::string(buffer), name.substr(0, 15));
                    }});
  }
  // The buffer ends at the unreadable page: `size` - 1 bytes at most are
  // written, the name's zero only when it fits.
  struct SizeCase {
    int32_t size;
    int32_t expected;
    size_t written;  // bytes of the name written, then its zero if it fits
    bool zero;
  };
  const SizeCase sizes[] = {{INT_MIN, 1, 0, false}, {-1, 1, 0, false}, {0, 1, 0, false}, {1, 0, 0, false},
                            {2, 0, 1, false},       {16, 0, 15, false}, {17, 0, 15, true}, {32, 0, 15, true}};
  for (const SizeCase& s : sizes) {
    rows.push_back({"GetHostNameByIP(ip, buffer, " + std::to_string(s.size) + ")", true, [=] {
                      size_t room = s.size > 0 ? static_cast<size_t>(s.size) : 1;
                      char* buffer = CallersMemory(room);
                      EXPECT_EQ(get(kIp.c_str(), buffer, s.size), s.expected);
                      std::string expected = kStoredHostName.substr(0, s.written);
                      if (s.zero) expected += '\0';
                      expected += std::string(room - expected.size(), 0x5A);
                      EXPECT_EQ(std::string(buffer, room), expected);
                    }});
  }
  rows.push_back({"GetHostNameByIP(ip, null, 17)", true, [=] { EXPECT_EQ(get(kIp.c_str(), nullptr, 17), 1); }});
  Run(rows);
}

TEST_F(BadInputTest, LogReaders) {
  std::vector<Row> rows;
  auto close = EXPORT(CloseClientRegFile);
  rows.push_back({"CloseClientRegFile() with none open", true, [=] { close(); }});
  rows.push_back({"GetFirstClientRegPos() with none open", true,
                  [=] { EXPECT_EQ(EXPORT(GetFirstClientRegPos)(), 0); }});
  rows.push_back({"GetNextClientReg(1) with none open", true, [=] {
                    int32_t pos = 1;
                    EXPECT_EQ(EXPORT(GetNextClientReg)(&pos), nullptr);
                    EXPECT_EQ(pos, 0);
                  }});
  // Days whose file is not there, or that have no date at all: nothing is
  // opened, and nothing is created.
  for (int32_t day : {INT_MIN, -1, 1, INT_MAX}) {
    rows.push_back({"OpenClientRegFile(" + std::to_string(day) + ", -1)", true, [=] {
                      EXPECT_FALSE(EXPORT(OpenClientRegFile)(day, -1));
                      EXPECT_EQ(EXPORT(GetFirstClientRegPos)(), 0);
                    }});
  }
  // Paths of no file, of a folder, and of files that are no log; the longest
  // a path may be and one over.
  std::string longest = SystemFile("");
  longest += std::string(MAX_PATH - 1 - longest.size(), 'p');
  std::vector<Text> paths = {Null(), Of(""), Of(Huge("C:\\")), Of(longest), Of(longest + "p"), Of(SystemFile("RLog")),
                             Of(SystemFile("missing.rhg")), Of(SystemFile("paramset_service.sys")),
                             Of(SystemFile("HostName_map.sys"))};
  for (const Text& path : paths) {
    rows.push_back({"OpenClientRegLogFile(" + path.label + ")", true, [=] {
                      EXPECT_FALSE(EXPORT(OpenClientRegLogFile)(Place(path)));
                      close();
                    }});
  }
  rows.push_back({"OpenClientRegLogFile while a log is open", true, [=] {
                    ASSERT_TRUE(EXPORT(OpenClientRegFile)(0, 0));
                    EXPECT_FALSE(EXPORT(OpenClientRegLogFile)(Place(Of(SystemFile("missing.rhg")))));
                    EXPECT_EQ(EXPORT(GetFirstClientRegPos)(), 1);
                    close();
                  }});
  struct Case {
    int32_t position;
    bool found;
  };
  for (const Case& c : {Case{0, false}, Case{-1, false}, Case{INT_MIN, false}, Case{INT_MAX, false},
                        Case{1000000, false}, Case{1, true}}) {
    rows.push_back({"GetNextClientReg(" + std::to_string(c.position) + ")", true, [=] {
                      ASSERT_TRUE(EXPORT(OpenClientRegFile)(0, 0));
                      int32_t* pos = CallersMemory<int32_t>(sizeof(int32_t));
                      *pos = c.position;
                      EXPECT_EQ(EXPORT(GetNextClientReg)(pos) != nullptr, c.found);
                      if (!c.found) {
                        EXPECT_EQ(*pos, 0);
                      }
                      int32_t again = c.position;
                      uint8_t* item = CallersMemory<uint8_t>(sizeof(ClientRegItem));
                      EXPECT_EQ(EXPORT(GetNextClientRegEx)(&again, item), c.found);
                      close();
                    }});
  }
  rows.push_back({"GetNextClientReg(null), GetNextClientRegEx(null, item), (pos, null)", true, [=] {
                    ASSERT_TRUE(EXPORT(OpenClientRegFile)(0, 0));
                    EXPECT_EQ(EXPORT(GetNextClientReg)(nullptr), nullptr);
                    uint8_t item[sizeof(ClientRegItem)];
                    EXPECT_FALSE(EXPORT(GetNextClientRegEx)(nullptr, item));
                    int32_t pos = 1;
                    EXPECT_FALSE(EXPORT(GetNextClientRegEx)(&pos, nullptr));
                    EXPECT_EQ(pos, 1) << "the position stays";
                    close();
                  }});
  Run(rows);
}

// The exports that take nothing, called when there is nothing for them:
// no log for today, no event waiting. They create nothing and change nothing.
TEST_F(BadInputTest, NothingThere) {
  ASSERT_TRUE(DeleteFileA(WatchedFiles().back().c_str())) << GetLastError();
  auto take = EXPORT(GetNewHostMachInfo);
  while (take() != nullptr) {
  }
  Run({
      {"GetClientRegByOffset() without today's log", true,
       [=] { EXPECT_EQ(EXPORT(GetClientRegByOffset)(), nullptr); }},
      {"RefreshClientRegOffset() without today's log", true,
       [=] { EXPECT_FALSE(EXPORT(RefreshClientRegOffset)()); }},
      {"ResetClientRegOffset() without today's log", true, [=] { EXPECT_FALSE(EXPORT(ResetClientRegOffset)()); }},
      {"OpenClientRegFile(0, 0) without today's log", true, [=] { EXPECT_FALSE(EXPORT(OpenClientRegFile)(0, 0)); }},
      {"GetNewHostMachInfo() with no event", true, [=] { EXPECT_EQ(take(), nullptr); }},
  });
  EXPECT_TRUE(filebytes::Read(WatchedFiles().back()).empty()) << "today's log was created";
}

}  // namespace
