// Registrations and removals from many threads of several processes at once.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_roles.h"
#include "exports.h"
#include "file_bytes.h"
#include "paramset.h"
#include "slot_image.h"
#include "support.h"

namespace {

using filebytes::Resolve;

class ChurnTest : public ::testing::Test {
 protected:
  void WriteTable(const std::vector<uint8_t>& image) {
    testsupport::MakeDirectory(prefix_.path() + "/system32");
    testsupport::WriteBytes(prefix_.TablePath(), image);
  }
  testsupport::TempPrefix prefix_;
};

}  // namespace

// Several processes, several threads each, registering and removing at once.
CHILD_ROLE(churn) {
  HMODULE module = LoadLibraryA("onlinereg.dll");
  if (module == nullptr) return 100;
  auto add = Resolve<decltype(&AddUserByQelOnly)>(module, "AddUserByQelOnly");
  auto remove = Resolve<decltype(&DeleteUserQelOnly)>(module, "DeleteUserQelOnly");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 2; ++thread) {
    threads.emplace_back([&, thread] {
      for (int i = 0; i < 50; ++i) {
        std::string own = "10." + args.at(0) + "." + std::to_string(thread) + "." + std::to_string(i % 5);
        std::string shared = "10.99.99." + std::to_string(i % 3);
        if (add(own.c_str(), "pc", "Ann", 1, "C", nullptr, 0, nullptr, nullptr, 0, 0) != 0) ++failures;
        if (add(shared.c_str(), "pc", "Bob", 2, "S", nullptr, 0, nullptr, nullptr, 0, 0) != 0) ++failures;
        if (remove(own.c_str(), nullptr, 0) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  FreeLibrary(module);
  return failures.load() == 0 ? 0 : 1;
}

TEST_F(ChurnTest, RegistrationsFromManyThreadsAndProcessesStayConsistent) {
  WriteTable(tableimage::NewTable());
  HMODULE module = LoadLibraryA("onlinereg.dll");
  ASSERT_NE(module, nullptr);
  {
    std::vector<std::unique_ptr<testsupport::SpawnedChild>> children;
    for (int process = 0; process < 3; ++process) {
      children.push_back(std::make_unique<testsupport::SpawnedChild>("churn", std::vector<std::string>{std::to_string(process)}));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  }
  auto count = Resolve<decltype(&GetOnlineCount)>(module, "GetOnlineCount");
  EXPECT_EQ(count(), 3) << "the three shared addresses, once each";
  std::vector<uint8_t> bytes = testsupport::ReadBytes(prefix_.TablePath());
  std::map<std::string, int> used;
  for (int position = 0; position < 2399; ++position) {
    const OnlineSlot* slot = reinterpret_cast<const OnlineSlot*>(bytes.data() + 200 + 200 * position);
    if (slot->status == '$') ++used[slot->ip];
  }
  for (const auto& entry : used) EXPECT_EQ(entry.second, 1) << entry.first;
  int32_t registrations;
  memcpy(&registrations, bytes.data(), sizeof registrations);
  EXPECT_EQ(registrations, 600);

  auto take = Resolve<decltype(&GetNewHostMachInfo)>(module, "GetNewHostMachInfo");
  int registered = 0, removed = 0;
  for (HostMachInfo* event = take(); event != nullptr; event = take()) (event->online == 1 ? registered : removed)++;
  EXPECT_EQ(registered, 600);
  EXPECT_EQ(removed, 300);

  auto open = Resolve<decltype(&OpenClientRegFile)>(module, "OpenClientRegFile");
  auto next = Resolve<decltype(&GetNextClientRegEx)>(module, "GetNextClientRegEx");
  ASSERT_TRUE(open(0, 0));
  int32_t pos = 1;
  uint8_t item[150];
  int records = 0, whole = 0;
  while (next(&pos, item)) {
    ++records;
    std::string customer(reinterpret_cast<char*>(item + 34));
    if (customer == "Ann" || customer == "Bob") ++whole;
  }
  EXPECT_EQ(records, 900);
  EXPECT_EQ(whole, 900) << "every record deciphers to what was written";
  FreeLibrary(module);
}
