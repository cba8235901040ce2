// The table shared by real processes: one mapping, one mutex, abandonment.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "table_image.h"
#include "winapi.h"

using testsupport::Child;
using tableimage::MakeSlot;
using tableimage::TableFixture;

namespace {

void WriteSlot(OnlineInfoTable& table, int position, const char* ip) {
  OnlineSlot slot = MakeSlot({'$', ip, "pc", "Ann", 3, "C1"});
  uint8_t* target = table.View() + 200 + 200 * position;
  memcpy(target + 1, reinterpret_cast<uint8_t*>(&slot) + 1, sizeof slot - 1);
  target[0] = '$';  // the status byte last
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

CHILD_ROLE(table_write_slot) {
  OnlineInfoTable table;
  if (!table.Init() || !table.Lock()) return 1;
  WriteSlot(table, std::stoi(args.at(0)), args.at(1).c_str());
  table.Unlock();
  testsupport::Tell("written");
  testsupport::Hear();
  return 0;
}

CHILD_ROLE(table_find) {
  OnlineInfoTable table;
  OnlineSlot slot;
  if (!table.Init()) return 2;
  return table.FindByIP(args.at(0).c_str(), &slot, 0) == 1 ? 0 : 1;
}

CHILD_ROLE(table_hold_lock) {
  OnlineInfoTable table;
  if (!table.Init() || !table.Lock()) return 1;
  testsupport::Tell("locked");
  testsupport::Hear();
  table.Unlock();
  testsupport::Tell("unlocked");
  testsupport::Hear();
  return 0;
}

// Dies (by the parent's SIGKILL) in the middle of writing a slot.
CHILD_ROLE(table_die_writing) {
  OnlineInfoTable table;
  if (!table.Init() || !table.Lock()) return 1;
  uint8_t* target = table.View() + 200 + 200 * std::stoi(args.at(0));
  memset(target + 1, 'Z', 100);
  testsupport::Tell("locked");
  testsupport::Hear();
  return 0;
}

CHILD_ROLE(table_load) {
  testsupport::Hear();
  OnlineInfoTable table;
  if (!table.Init()) return 1;
  table.StampVersion();
  return 0;
}

TEST_F(TableFixture, SecondProcessSharesTheMappingAndSeesWritesAtOnce) {
  ASSERT_TRUE(table_.Init());
  EXPECT_TRUE(Exists(prefix_.path() + "/kernel/mutex/_QEL_TOLVAN_MUTEX"));
  EXPECT_TRUE(Exists(prefix_.path() + "/kernel/section/QelGuardparamMap_SERVICE"));

  Child writer("table_write_slot", {"1", "10.9.9.9"});
  ASSERT_EQ(writer.ReadLine(), "written");
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP("10.9.9.9", &slot, 0), 1);
  EXPECT_EQ(table_.CountOnline(), 1);
  writer.Send("exit");
  EXPECT_EQ(writer.Wait(), 0);

  ASSERT_TRUE(table_.Lock());
  WriteSlot(table_, 2, "10.8.8.8");
  table_.Unlock();
  Child finder("table_find", {"10.8.8.8"});
  EXPECT_EQ(finder.Wait(), 0);
  Child missing("table_find", {"10.7.7.7"});
  EXPECT_EQ(missing.Wait(), 1);
}

TEST_F(TableFixture, MutexExcludesOtherProcessesAndTimesOut) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  ASSERT_TRUE(Open(image));
  Child holder("table_hold_lock");
  ASSERT_EQ(holder.ReadLine(), "locked");
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 0) << "the 500 ms wait expires";
  EXPECT_FALSE(table_.Lock());
  holder.Send("unlock");
  ASSERT_EQ(holder.ReadLine(), "unlocked");
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 1);
  holder.Send("exit");
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(TableFixture, HolderKilledMidWriteLeavesTheMutexAndTheTableUsable) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  ASSERT_TRUE(Open(image));
  Child dying("table_die_writing", {"2"});
  ASSERT_EQ(dying.ReadLine(), "locked");
  dying.Kill();
  dying.Wait();
  ASSERT_TRUE(table_.Lock()) << "abandoned counts as acquired";
  table_.Unlock();
  OnlineSlot slot;
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 0), 1);
  EXPECT_EQ(table_.CountOnline(), 1) << "the half-written slot was never marked used";
  EXPECT_EQ(table_.GetFirstPos(), 2);
}

TEST_F(TableFixture, ProcessesLoadingTogetherMakeOneTable) {
  std::vector<std::unique_ptr<Child>> loaders;
  for (int i = 0; i < 5; ++i) loaders.push_back(std::make_unique<Child>("table_load"));
  for (auto& loader : loaders) loader->Send("go");
  for (auto& loader : loaders) EXPECT_EQ(loader->Wait(), 0);
  std::vector<uint8_t> bytes = FileBytes();
  std::vector<uint8_t> expected = tableimage::NewTable();
  memcpy(expected.data() + 102, "Ver1.0 qel", 10);
  EXPECT_EQ(bytes, expected);
}

// A table file removed and made anew while another process maps the old one
// would split the processes between two tables: the newcomer refuses it.
TEST_F(TableFixture, TableFileReplacedUnderAMappingIsRefused) {
  Child holder("table_write_slot", {"1", "10.9.9.9"});
  ASSERT_EQ(holder.ReadLine(), "written");
  ASSERT_EQ(unlink(prefix_.TablePath().c_str()), 0);
  EXPECT_FALSE(table_.Init());
  holder.Send("exit");
  EXPECT_EQ(holder.Wait(), 0);
}
