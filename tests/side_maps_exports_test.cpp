// The side maps' exports as callers meet them, on Linux and under Wine:
// host names stored and read back, events handed out once across
// processes. Events come from the service map itself, opened by this test
// program beside the loaded library, as registration will append them.

#include <cstdio>
#include <memory>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_roles.h"
#include "exports.h"
#include "file_bytes.h"
#include "isolation.h"
#include "mapparamset.h"
#include "slot_image.h"

namespace {

using filebytes::Resolve;
using filebytes::SystemFile;

void WriteTable(const std::vector<uint8_t>& bytes) { filebytes::Write(SystemFile("paramset_service.sys"), bytes); }

// Empties the queue, whatever earlier tests in this process left in it.
void Drain(HMODULE module) {
  auto take = Resolve<decltype(&GetNewHostMachInfo)>(module, "GetNewHostMachInfo");
  while (take() != nullptr) {
  }
}

uint8_t AppendEvent(ServiceMap& map, const std::string& cardNo, uint8_t online = 1, int32_t logoutTime = 0) {
  return map.Append(online, "10.0.0.7", "pc-07", "Ann Lee", 7, cardNo.c_str(), 1700000000, logoutTime, "IC-7", 3,
                    "EC", "ext text");
}

class SideMapExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTable(tableimage::NewTable());
    module_ = LoadLibraryA("onlinereg.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    Drain(module_);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  template <class Function>
  Function Get(const char* name) {
    return Resolve<Function>(module_, name);
  }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
};

#define EXPORT(name) Get<decltype(&::name)>(#name)

}  // namespace

// Takes events until there are none and lists their card numbers in a file.
// The queue is full before the consumers start, so an empty queue is the end.
CHILD_ROLE(take_events) {
  HMODULE module = LoadLibraryA("onlinereg.dll");
  if (module == nullptr) return 2;
  auto take = Resolve<decltype(&GetNewHostMachInfo)>(module, "GetNewHostMachInfo");
  FILE* out = fopen(args.at(0).c_str(), "w");
  if (out == nullptr) return 3;
  for (HostMachInfo* event = take(); event != nullptr; event = take()) fprintf(out, "%s\n", event->user.cardNo);
  fclose(out);
  FreeLibrary(module);
  return 0;
}

TEST_F(SideMapExportsTest, HostNamesAreStoredAndReadBack) {
  auto insert = EXPORT(InsertHostNameWithIP);
  auto get = EXPORT(GetHostNameByIP);
  ASSERT_EQ(insert("10.20.30.40", "desk-12"), 0);
  ASSERT_EQ(insert("10.20.30.40", "desk-12-renamed-long"), 0);
  char buffer[32];
  memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(get("10.20.30.40", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "desk-12-renamed");
  EXPECT_EQ(get("10.20.30.41", buffer, sizeof buffer), 1);
  EXPECT_EQ(insert(std::string(20, '1').c_str(), "x"), 1);
  EXPECT_EQ(insert("10.20.30.40", ""), 2);
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(get("10.20.30.40", buffer, 0), 1);
  EXPECT_EQ(buffer[0], '#') << "a size below 1 writes nothing";
}

TEST_F(SideMapExportsTest, EachEventIsHandedOutOnceInItsOrder) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  auto take = EXPORT(GetNewHostMachInfo);
  EXPECT_EQ(take(), nullptr);
  ASSERT_EQ(AppendEvent(map, "CARD-REG"), 0);
  ASSERT_EQ(AppendEvent(map, "CARD-REM", 0, 1700000500), 0);

  HostMachInfo* event = take();
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(event->user.ip, "10.0.0.7");
  EXPECT_STREQ(event->user.hostName, "pc-07");
  EXPECT_STREQ(event->user.cardNo, "CARD-REG");
  EXPECT_EQ(event->online, 1);
  EXPECT_EQ(int32_t{event->onlineTime}, 1700000000);
  EXPECT_EQ(int32_t{event->offlineTime}, 0);
  HostMachInfo* removal = take();
  ASSERT_EQ(removal, event) << "one record per process, the same every time";
  EXPECT_STREQ(removal->user.cardNo, "CARD-REM");
  EXPECT_EQ(removal->online, 0);
  EXPECT_EQ(int32_t{removal->offlineTime}, 1700000500);
  EXPECT_EQ(take(), nullptr);
  EXPECT_STREQ(event->user.cardNo, "CARD-REM") << "an empty queue leaves the record as it was";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event);
  for (size_t offset : {18, 29, 60, 83, 106, 115, 146}) EXPECT_EQ(bytes[offset], 0) << offset;
}

TEST_F(SideMapExportsTest, ConsumersInSeveralProcessesShareEveryEventExactlyOnce) {
  ServiceMap map;
  ASSERT_TRUE(map.Init());
  constexpr int kEvents = 900;
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(AppendEvent(map, "E" + std::to_string(i)), 0);
  std::vector<std::string> outputs;
  std::vector<std::unique_ptr<testsupport::SpawnedChild>> consumers;
  for (int i = 0; i < 3; ++i) {
    // A path that the C library opens as it stands on either platform.
    char directory[MAX_PATH];
    GetSystemDirectoryA(directory, MAX_PATH);
    outputs.push_back(std::string(directory) + "/taken_" + std::to_string(i) + ".txt");
    consumers.push_back(std::make_unique<testsupport::SpawnedChild>("take_events", std::vector<std::string>{outputs.back()}));
  }
  std::multiset<std::string> taken;
  for (size_t i = 0; i < consumers.size(); ++i) {
    ASSERT_EQ(consumers[i]->Wait(), 0);
    FILE* in = fopen(outputs[i].c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    while (fgets(line, sizeof line, in) != nullptr) taken.insert(std::string(line, strcspn(line, "\n")));
    fclose(in);
    remove(outputs[i].c_str());
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < kEvents; ++i) expected.insert("E" + std::to_string(i));
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(EXPORT(GetNewHostMachInfo)(), nullptr);
}
