// Loading the library while another process holds one of its mutexes, as a
// removal may for a second and more: files that are already whole are opened
// as they are, a table that must first be created waits for the holder
// within bounds, and the library works as soon as the holder lets go. On
// Linux and under Wine.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_roles.h"
#include "exports.h"
#include "file_bytes.h"
#include "isolation.h"

namespace {

using filebytes::Resolve;
using filebytes::SystemFile;

const char kHeldFlag[] = "held.flag";
const char kReleaseFlag[] = "release.flag";

bool Exists(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool WaitForFile(const std::string& path) {
  for (int waited = 0; waited < 60000; waited += 10) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Loads and unloads the library once, as the first program on a host does,
// so that every file exists at its full size.
bool LoadOnce() {
  HMODULE module = LoadLibraryA("onlinereg.dll");
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

class BusyLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteFileA(SystemFile(kHeldFlag).c_str());
    DeleteFileA(SystemFile(kReleaseFlag).c_str());
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    DeleteFileA(SystemFile(kHeldFlag).c_str());
    DeleteFileA(SystemFile(kReleaseFlag).c_str());
  }
  void Release() { filebytes::Write(SystemFile(kReleaseFlag), {1}); }
  template <class Function>
  Function Get(const char* name) {
    return Resolve<Function>(module_, name);
  }
  int32_t Register(const char* ip) {
    return Get<decltype(&AddUserByQelOnly)>("AddUserByQelOnly")(ip, "pc", "Ann", 3, "CARD", nullptr, 0, nullptr,
                                                                 nullptr, 0, 0);
  }

  TestIsolation isolation_;
  HMODULE module_ = nullptr;
};

}  // namespace

// args: the mutex's name, and how long to hold it at most (ms; 0 = until told).
CHILD_ROLE(hold_mutex) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, args.at(0).c_str());
  if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 1;
  filebytes::Write(SystemFile(kHeldFlag), {1});
  int limit = std::stoi(args.at(1));
  for (int held = 0; limit == 0 || held < limit; held += 10) {
    if (Exists(SystemFile(kReleaseFlag))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

TEST_F(BusyLoadTest, WholeFilesOpenWhileTheirMutexIsHeldAndWorkOnceItIsFree) {
  for (const char* mutex : {"_QEL_TOLVAN_MUTEX", "_QEL_TOLVAN_MAP_MUTEX", "_QEL_HOSTNAME_MAP_MUTEX"}) {
    SCOPED_TRACE(mutex);
    ASSERT_TRUE(LoadOnce());
    DeleteFileA(SystemFile(kReleaseFlag).c_str());
    DeleteFileA(SystemFile(kHeldFlag).c_str());
    testsupport::SpawnedChild holder("hold_mutex", {mutex, "0"});
    ASSERT_TRUE(WaitForFile(SystemFile(kHeldFlag)));
    module_ = LoadLibraryA("onlinereg.dll");
    EXPECT_NE(module_, nullptr) << "loaded though " << mutex << " is held";
    Release();
    EXPECT_EQ(holder.Wait(), 0);
    if (module_ == nullptr) continue;
    EXPECT_EQ(Register("10.20.0.1"), 0);
    EXPECT_NE(Get<decltype(&FindInfoByIP)>("FindInfoByIP")("10.20.0.1"), nullptr);
    EXPECT_EQ(Get<decltype(&InsertHostNameWithIP)>("InsertHostNameWithIP")("10.20.0.1", "pc-20"), 0);
    EXPECT_NE(Get<decltype(&GetNewHostMachInfo)>("GetNewHostMachInfo")(), nullptr);
    EXPECT_EQ(Get<decltype(&DeleteUserQelOnly)>("DeleteUserQelOnly")("10.20.0.1", nullptr, 0), 0);
    FreeLibrary(module_);
    module_ = nullptr;
  }
}

// A table that does not exist yet is created only by the holder of its
// mutex: the load waits for it a few seconds, and is refused (creating
// nothing) when the mutex is held longer still.
TEST_F(BusyLoadTest, ATableToBeCreatedWaitsForItsMutexWithinBounds) {
  const std::string table = SystemFile("paramset_service.sys");
  const struct {
    const char* holdMs;
    bool loads;
  } cases[] = {{"1500", true}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holdMs);
    DeleteFileA(SystemFile(kReleaseFlag).c_str());
    DeleteFileA(SystemFile(kHeldFlag).c_str());
    DeleteFileA(table.c_str());
    ASSERT_FALSE(Exists(table));
    testsupport::SpawnedChild holder("hold_mutex", {"_QEL_TOLVAN_MUTEX", c.holdMs});
    ASSERT_TRUE(WaitForFile(SystemFile(kHeldFlag)));
    module_ = LoadLibraryA("onlinereg.dll");
    EXPECT_EQ(module_ != nullptr, c.loads);
    EXPECT_EQ(Exists(table), c.loads);
    Release();
    EXPECT_EQ(holder.Wait(), 0);
    if (module_ != nullptr) {
      EXPECT_EQ(Register("10.20.0.2"), 0);
      FreeLibrary(module_);
      module_ = nullptr;
    }
  }
}
