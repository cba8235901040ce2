// The built libraries seen from outside: the ELF object's dynamic symbols,
// the DLL's export directory, and the loader protocol of a library that a
// program links or dlopens by itself.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "export_table.h"
#include "exports.h"
#include "slot_image.h"
#include "support.h"

namespace {

std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

std::set<std::string> ExportNames() {
  std::set<std::string> names;
  for (const Export& entry : kExports) names.insert(entry.name);
  return names;
}

template <class Function>
Function Symbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<Function>(symbol);
}

class DirectLoadTest : public ::testing::Test {
 protected:
  void WriteTable(const std::vector<uint8_t>& image) {
    testsupport::MakeDirectory(prefix_.path() + "/system32");
    testsupport::WriteBytes(prefix_.TablePath(), image);
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }
  testsupport::TempPrefix prefix_;
  void* library_ = nullptr;
};

}  // namespace

TEST(SharedObjectTest, DynamicSymbolsAreExactlyTheExports) {
  std::istringstream lines(CommandOutput("nm -D --defined-only '" ONLINEREG_SO_PATH "'"));
  std::set<std::string> defined;
  std::string address, type, name;
  while (lines >> address >> type >> name) defined.insert(name);
  EXPECT_EQ(defined, ExportNames());
}

TEST(WindowsDllTest, ExportDirectoryHoldsEveryNameAtItsOrdinal) {
  std::string dll = ONLINEREG_WINDOWS_DLL;
  if (dll.empty()) GTEST_SKIP() << "configured without the Windows build";
  std::string dump = CommandOutput("i686-w64-mingw32-objdump -p '" + dll + "'");
  ASSERT_NE(dump.find("Ordinal Base 1"), std::string::npos) << dump.substr(0, 2000);

  // "[Ordinal/Name Pointer] Table" lists "[index] name" with index = ordinal - 1.
  size_t table = dump.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos);
  std::istringstream lines(dump.substr(table));
  std::string line;
  std::getline(lines, line);
  std::set<std::pair<int, std::string>> listed;
  while (std::getline(lines, line) && line.find('[') != std::string::npos) {
    int index = -1;
    char name[256] = {};
    if (sscanf(line.c_str(), " [%d] %255s", &index, name) == 2) listed.insert({index + 1, name});
  }
  std::set<std::pair<int, std::string>> expected;
  for (const Export& entry : kExports) expected.insert({entry.ordinal, entry.name});
  EXPECT_EQ(listed, expected);
  for (const auto& entry : listed) EXPECT_EQ(entry.second.find('@'), std::string::npos) << entry.second;

  // The address table has 41 slots; slot 16 is empty, so it is not listed.
  EXPECT_NE(dump.find("+base[  15]"), std::string::npos);
  EXPECT_EQ(dump.find("+base[  16]"), std::string::npos);
  EXPECT_NE(dump.find("+base[  41]"), std::string::npos);

  for (const char* dependency : {"KERNEL32.dll", "WS2_32.dll"}) {
    EXPECT_NE(dump.find(std::string("DLL Name: ") + dependency), std::string::npos) << dependency;
  }
  std::istringstream imports(dump);
  while (std::getline(imports, line)) {
    size_t at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    std::string imported = line.substr(at + 10);
    EXPECT_TRUE(imported == "KERNEL32.dll" || imported == "WS2_32.dll" || imported == "msvcrt.dll" ||
                imported == "ADVAPI32.dll")
        << "depends on " << imported;
  }
}

TEST_F(DirectLoadTest, DlopenAttachesAsTheWindowsLoaderWould) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  WriteTable(image);
  library_ = dlopen(ONLINEREG_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << dlerror();
  auto find = Symbol<decltype(&FindInfoByIP)>(library_, "FindInfoByIP");
  OnlineInfo* user = find("10.0.0.1");
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->customerName, "Ann");
  std::vector<uint8_t> bytes = testsupport::ReadBytes(prefix_.TablePath());
  EXPECT_EQ(std::string(bytes.begin() + 102, bytes.begin() + 112), "Ver1.0 qel");
}

// Without the stand-in's loader nothing can refuse the load, so the
// library stays loaded: its exports answer as failures and touch nothing.
TEST_F(DirectLoadTest, ExportsOfALibraryWhoseAttachFailedTouchNothing) {
  std::vector<uint8_t> tooShort(150, '$');
  WriteTable(tooShort);
  library_ = dlopen(ONLINEREG_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << dlerror();
  EXPECT_EQ(Symbol<decltype(&GetFirstOnlineInfoPos)>(library_, "GetFirstOnlineInfoPos")(), 0);
  EXPECT_EQ(Symbol<decltype(&FindInfoByIP)>(library_, "FindInfoByIP")(""), nullptr);
  EXPECT_FALSE(Symbol<decltype(&FindInfoByICNo_s)>(library_, "FindInfoByICNo_s")("", nullptr));
  int32_t pos = 1;
  EXPECT_EQ(Symbol<decltype(&GetNextOnlineInfo)>(library_, "GetNextOnlineInfo")(&pos), nullptr);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(testsupport::ReadBytes(prefix_.TablePath()), tooShort);
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("service_map.sys")), -1) << "the maps come after the table";
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("HostName_map.sys")), -1);
  char buffer[8] = "same";
  EXPECT_EQ(Symbol<decltype(&GetHostNameByIP)>(library_, "GetHostNameByIP")("", buffer, sizeof buffer), 1);
  EXPECT_EQ(Symbol<decltype(&InsertHostNameWithIP)>(library_, "InsertHostNameWithIP")("1", "x"), 3);
  EXPECT_EQ(Symbol<decltype(&GetNewHostMachInfo)>(library_, "GetNewHostMachInfo")(), nullptr);
  EXPECT_STREQ(buffer, "same");
}

// A side map that cannot be opened refuses the load after the table has
// opened: the version tag is not written and the next map is not opened.
TEST_F(DirectLoadTest, LoadFailsWhenTheServiceMapCannotBeOpened) {
  std::vector<uint8_t> table = tableimage::NewTable();
  WriteTable(table);
  std::string servicePath = prefix_.SystemFile("service_map.sys");
  testsupport::WriteBytes(servicePath, std::vector<uint8_t>(1000, 0));
  HANDLE exclusive = CreateFileA(servicePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LoadLibraryA("onlinereg.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  CloseHandle(exclusive);
  EXPECT_EQ(testsupport::ReadBytes(prefix_.TablePath()), table) << "no version tag";
  EXPECT_EQ(testsupport::FileSize(servicePath), 1000);
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("HostName_map.sys")), -1);

  HMODULE loaded = LoadLibraryA("onlinereg.dll");
  ASSERT_NE(loaded, nullptr) << "once the map can be opened, the library loads";
  EXPECT_EQ(testsupport::FileSize(servicePath), 167141) << "grown to its full size";
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("HostName_map.sys")), 35129);
  FreeLibrary(loaded);
}

TEST_F(DirectLoadTest, LoadFailsWhenTheHostNameMapCannotBeOpened) {
  std::vector<uint8_t> table = tableimage::NewTable();
  WriteTable(table);
  std::string hostPath = prefix_.SystemFile("HostName_map.sys");
  testsupport::WriteBytes(hostPath, std::vector<uint8_t>(100, 0));
  HANDLE exclusive = CreateFileA(hostPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LoadLibraryA("onlinereg.dll"), nullptr);
  CloseHandle(exclusive);
  EXPECT_EQ(testsupport::ReadBytes(prefix_.TablePath()), table) << "no version tag";
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("service_map.sys")), 167141) << "opened before it";
  EXPECT_EQ(testsupport::FileSize(hostPath), 100);
}


// A program that opens the library itself keeps it when its attach failed.
// Once the cause has gone, a later call attaches it after all, rather than
// the process answering failure for as long as it runs.
TEST_F(DirectLoadTest, AFailedAttachIsTriedAgainOnceItsCauseHasGone) {
  WriteTable(tableimage::NewTable());
  std::string servicePath = prefix_.SystemFile("service_map.sys");
  testsupport::WriteBytes(servicePath, std::vector<uint8_t>(1000, 0));
  HANDLE exclusive = CreateFileA(servicePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  library_ = dlopen(ONLINEREG_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << dlerror();
  auto add = Symbol<decltype(&AddUserByQelOnly)>(library_, "AddUserByQelOnly");
  auto find = Symbol<decltype(&FindInfoByIP)>(library_, "FindInfoByIP");
  EXPECT_EQ(add("10.0.0.1", "pc", "Ann", 3, "C1", nullptr, 0, nullptr, nullptr, 0, 0), 9) << "not attached";
  EXPECT_EQ(testsupport::FileSize(servicePath), 1000);

  CloseHandle(exclusive);
  int32_t result = 9;
  for (int attempt = 0; attempt < 40 && result == 9; ++attempt) {
    usleep(100000);  // attempts are at most one a second
    result = add("10.0.0.1", "pc", "Ann", 3, "C1", nullptr, 0, nullptr, nullptr, 0, 0);
  }
  EXPECT_EQ(result, 0);
  EXPECT_NE(find("10.0.0.1"), nullptr);
  EXPECT_EQ(testsupport::FileSize(servicePath), 167141) << "grown, now that it could be";
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("HostName_map.sys")), 35129);
}
