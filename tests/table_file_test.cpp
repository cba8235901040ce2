// The table file: creation, legacy enlargement, opening failures, the
// version stamp and the change signal, read back from the files.

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "table_image.h"
#include "winapi.h"

using standin::ArmFault;
using standin::Fault;
using tableimage::TableFixture;

namespace {

// An empty subclass that gives these tests their own suite name on the shared fixture.
class TableFileTest : public TableFixture {};

// Checks the half-open range [from, to). An empty range gives true, and `to` must not exceed the
// vector's size.
bool AllBytesAre(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint8_t value) {
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

}  // namespace

TEST_F(TableFileTest, FirstStartCreatesTheFileAndTheStampTagsIt) {
  ASSERT_TRUE(table_.Init());
  std::vector<uint8_t> bytes = FileBytes();
  // The fixtures read a 200-byte header followed by 200-byte slots. So 480000 bytes hold (480000 -
  // 200) / 200 = 2399 view slots, and Capacity is one fewer.
  ASSERT_EQ(bytes.size(), 480000u);
  EXPECT_TRUE(AllBytesAre(bytes, 0, 400, 0));
  EXPECT_TRUE(AllBytesAre(bytes, 400, 480000, '#'));
  EXPECT_EQ(table_.Capacity(), 2398);
  EXPECT_EQ(table_.ViewSlots(), 2399);

  // The stamp is written through the mapping, so the view is flushed before the file is read back.
  ASSERT_TRUE(table_.StampVersion());
  ASSERT_TRUE(FlushViewOfFile(table_.View(), 0));
  bytes = FileBytes();
  EXPECT_EQ(std::string(bytes.begin() + 102, bytes.begin() + 112), "Ver1.0 qel");
  // The stamp field spans offsets 102 to 121: ten characters, then ten zero bytes, with the rest
  // of the header still zero.
  EXPECT_TRUE(AllBytesAre(bytes, 112, 122, 0));
  EXPECT_TRUE(AllBytesAre(bytes, 0, 102, 0));
  EXPECT_TRUE(AllBytesAre(bytes, 122, 400, 0));
}

TEST_F(TableFileTest, ExistingFullFileIsKeptAndRestamped) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  // A 19-byte older tag goes into the stamp field. Restamping must clear all twenty bytes, not
  // just overwrite the first ten, and must leave the slot data alone.
  memcpy(image.data() + 102, "Ver0.9 old-tag-xxxx", 19);
  ASSERT_TRUE(Open(image));
  ASSERT_TRUE(table_.StampVersion());
  std::vector<uint8_t> expected = image;
  memset(expected.data() + 102, 0, 20);
  memcpy(expected.data() + 102, "Ver1.0 qel", 10);
  EXPECT_EQ(FileBytes(), expected);
}

// One legacy file size and the Capacity it keeps if it cannot be grown. For example, 60000 bytes
// give (60000 - 200) / 200 = 299 slots, so capacity is 298.
struct LegacyCase {
  size_t size;
  int capacityWhenNotEnlarged;
};

class LegacyTableTest : public TableFixture, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyTableTest, IsEnlargedWithFreeSlotsKeepingItsBytes) {
  std::vector<uint8_t> image = tableimage::NewTable(GetParam().size);
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  // A nonzero count in the header shows that enlargement copies the header unchanged.
  image[0] = 7;  // registCount
  ASSERT_TRUE(Open(image));
  EXPECT_EQ(table_.Capacity(), 2398);
  EXPECT_EQ(table_.ViewSlots(), 2399);
  std::vector<uint8_t> bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 480000u);
  // The legacy bytes must survive as the new file's prefix, and only the added range is filled
  // with '#'.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
  EXPECT_TRUE(AllBytesAre(bytes, image.size(), bytes.size(), '#'));
  OnlineSlot found;
  // The slot written before enlargement is still found at position 1.
  EXPECT_EQ(table_.FindByIP("10.0.0.1", &found, 0), 1);
}

// Another handle that has the file open keeps it from being enlarged, as a
// program holding it open on Windows would.
TEST_P(LegacyTableTest, FailedEnlargementUsesTheFileAtItsSize) {
  std::vector<uint8_t> image = tableimage::NewTable(GetParam().size);
  WriteTable(image);
  HANDLE holder = CreateFileA(prefix_.TablePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(table_.Init());
  CloseHandle(holder);
  // For the 120000-byte case this means 599 view slots and a capacity of 598.
  EXPECT_EQ(table_.Capacity(), GetParam().capacityWhenNotEnlarged);
  EXPECT_EQ(table_.ViewSlots(), GetParam().capacityWhenNotEnlarged + 1);
  EXPECT_EQ(FileBytes(), image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LegacyTableTest, ::testing::Values(LegacyCase{60000, 298}, LegacyCase{120000, 598}),
                         [](const ::testing::TestParamInfo<LegacyCase>& info) {
                           // The test names become, for example, "Bytes60000".
                           return "Bytes" + std::to_string(info.param.size);
                         });

TEST_F(TableFileTest, EndMarkerRepairStaysInsideAShortView) {
  std::vector<uint8_t> image = tableimage::NewTable(60000);
  // All 299 slots of a 60000-byte view are in use, so no free slot is left in the view.
  for (int position = 0; position < 299; ++position) {
    tableimage::PutSlot(image, position, tableimage::MakeSlot({'$', "10.0.0.9", "pc", "Ann", 3, "C1"}));
  }
  ArmFault(Fault::kCreateFileA, 0, 1, ERROR_ACCESS_DENIED);  // the enlargement's open
  ASSERT_TRUE(Open(image));
  ASSERT_EQ(table_.ViewSlots(), 299);
  EXPECT_EQ(table_.CountOnline(), 0);
  EXPECT_EQ(table_.CountOnline(), 0);
  ASSERT_TRUE(FlushViewOfFile(table_.View(), 0));
  std::vector<uint8_t> bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 60000u);
  // The test expects every slot to read '#' afterwards while the file stays 60000 bytes, so
  // nothing was written past the mapped view.
  EXPECT_TRUE(AllBytesAre(bytes, 200, 60000, '#'));
}

TEST_F(TableFileTest, FileOfAnotherSizeIsUsedUnchanged) {
  std::vector<uint8_t> image = tableimage::NewTable(300100);
  ASSERT_TRUE(Open(image));
  EXPECT_EQ(table_.Capacity(), 2398);
  // 300100 bytes hold 1499 whole slots after the header plus a partial 100-byte slot, yet the
  // capacity stays at the full table's 2398.
  EXPECT_EQ(table_.ViewSlots(), 1499);
  EXPECT_EQ(FileBytes(), image);
}

// 150 bytes is shorter than the 200-byte header.
TEST_F(TableFileTest, FileShorterThanItsHeaderIsRefusedUntouched) {
  std::vector<uint8_t> image(150, 0);
  EXPECT_FALSE(Open(image));
  EXPECT_EQ(table_.View(), nullptr);
  EXPECT_EQ(FileBytes(), image);
}

TEST_F(TableFileTest, WithoutSocketsNothingIsCreatedOrMapped) {
  ArmFault(Fault::kWSAStartup, 0, 1, WSASYSNOTREADY);
  // A failed WSAStartup stops Init before any file is created, and StampVersion then fails as
  // well.
  EXPECT_FALSE(table_.Init());
  EXPECT_EQ(table_.View(), nullptr);
  EXPECT_EQ(testsupport::FileSize(prefix_.TablePath()), -1);
  EXPECT_FALSE(table_.StampVersion());
}

TEST_F(TableFileTest, OpenIsTriedTenTimes) {
  WriteTable(tableimage::NewTable());
  // The first nine opens fail with a sharing violation, so the tenth goes through.
  ArmFault(Fault::kCreateFileA, 0, 9, ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(table_.Init()) << "the tenth attempt succeeds";
  table_.Unmap();

  OnlineInfoTable second;
  // Ten failures use up every attempt. Exactly ten faults fire, so Init makes no eleventh attempt.
  ArmFault(Fault::kCreateFileA, 0, 10, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.Init());
  EXPECT_EQ(standin::FaultsFired(Fault::kCreateFileA), 10u);
  EXPECT_EQ(second.View(), nullptr);
}

TEST_F(TableFileTest, FailedCreationOrMappingRefusesTheTable) {
  struct Case {
    Fault point;
    bool fileExists;
  };
  // One case each for the file open, the mapping object and the view. Only a failed open leaves no
  // file behind.
  for (Case failure : {Case{Fault::kCreateFileA, false}, Case{Fault::kCreateFileMappingA, true},
                       Case{Fault::kMapViewOfFile, true}}) {
    // Each case gets its own prefix and table, so a file left by one case cannot satisfy the next.
    testsupport::TempPrefix prefix;
    OnlineInfoTable table;
    ArmFault(failure.point, 0, standin::kForever, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(table.Init());
    EXPECT_EQ(table.View(), nullptr);
    EXPECT_EQ(testsupport::FileSize(prefix.TablePath()), failure.fileExists ? 480000 : -1);
    // Faults are cleared per case so the armed failure does not carry into the next iteration.
    standin::ClearFaults();
  }
}

// Without its mutex a table is created, enlarged or prepared by nobody; one
// that is already whole is mapped as it is, since that changes nothing.
TEST_F(TableFileTest, InitWithoutItsMutexCreatesAndChangesNothing) {
  const struct {
    const char* what;
    Fault failure;
    unsigned failures;
    size_t existing;  // 0: no file
    bool opens;
  } cases[] = {
      {"no mutex at all", Fault::kCreateMutexA, 1, 0, false},
      {"no mutex at all, whole table", Fault::kCreateMutexA, 1, 480000, false},
      {"busy for ever, no file", Fault::kMutexWait, standin::kForever, 0, false},
      {"busy for ever, legacy file", Fault::kMutexWait, standin::kForever, 60000, false},
      {"busy for ever, file of another size", Fault::kMutexWait, standin::kForever, 100000, false},
      {"busy for ever, whole table", Fault::kMutexWait, standin::kForever, 480000, true},
      {"busy for 500 ms, no file: the longer wait has it", Fault::kMutexWait, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempPrefix prefix;
    std::vector<uint8_t> image;
    if (c.existing != 0) {
      image = tableimage::NewTable(c.existing);
      // The directory is made before the file is written, as the fixture's WriteTable does.
      testsupport::MakeDirectory(prefix.path() + "/system32");
      testsupport::WriteBytes(prefix.TablePath(), image);
    }
    OnlineInfoTable table;
    ArmFault(c.failure, 0, c.failures, WAIT_TIMEOUT);
    EXPECT_EQ(table.Init(), c.opens);
    standin::ClearFaults();
    if (c.existing != 0) {
      // An existing file must be left byte for byte, whether or not Init opened it.
      EXPECT_EQ(testsupport::ReadBytes(prefix.TablePath()), image);
    } else {
      // Without a prior file, one exists afterwards only when Init succeeded, and then at the full
      // 480000 bytes.
      EXPECT_EQ(testsupport::FileSize(prefix.TablePath()), c.opens ? 480000 : -1);
    }
    if (c.opens) {
      EXPECT_EQ(table.ViewSlots(), 2399);
      EXPECT_EQ(table.Capacity(), 2398);
    }
    // Each case unmaps its own local table, since the fixture's TearDown only unmaps table_.
    table.Unmap();
  }
}

TEST_F(TableFileTest, FailedWriteOfANewTableLeavesNoFileBehind) {
  ArmFault(Fault::kWriteFile, 0, 1, ERROR_DISK_FULL);
  EXPECT_FALSE(table_.Init());
  EXPECT_EQ(testsupport::FileSize(prefix_.TablePath()), -1);
  // Neither the table nor its ".new" companion may remain after the failed write.
  EXPECT_EQ(testsupport::FileSize(prefix_.TablePath() + ".new"), -1);
  OnlineInfoTable again;
  ASSERT_TRUE(again.Init()) << "the next start creates it";
  EXPECT_EQ(testsupport::FileSize(prefix_.TablePath()), 480000);
  again.Unmap();
}

TEST_F(TableFileTest, FailedEnlargementWriteKeepsTheLegacyFile) {
  std::vector<uint8_t> image = tableimage::NewTable(60000);
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.0.0.1", "pc", "Ann", 3, "C1"}));
  ArmFault(Fault::kWriteFile, 5, 1, ERROR_DISK_FULL);  // the sixth block of '#'
  ASSERT_TRUE(Open(image));
  // Enlargement fails partway, so the table is used at its legacy size: 299 view slots and a
  // capacity of 298.
  EXPECT_EQ(table_.Capacity(), 298);
  EXPECT_EQ(table_.ViewSlots(), 299);
  EXPECT_EQ(FileBytes(), image) << "cut back to its legacy size, to be enlarged at the next start";
}

TEST_F(TableFileTest, SystemDirectoryTooLongForThePathRefusesTheTable) {
  std::string deep = prefix_.path();
  while (deep.size() < 300) deep += "/deeper-and-deeper";
  testsupport::MakeDirectory(deep);
  // The deep directory lies inside prefix_, so the fixture still removes it afterwards.
  setenv("ONLINEREG_PREFIX", deep.c_str(), 1);
  EXPECT_FALSE(table_.Init());
  EXPECT_EQ(table_.View(), nullptr);
  EXPECT_EQ(testsupport::FileSize(deep + "/system32/paramset_service.sys"), -1);
  prefix_.Select();
}

TEST_F(TableFileTest, TouchFileWritesTheSideFileAndTheLastWriteTime) {
  ASSERT_TRUE(table_.Init());
  std::string side = prefix_.TablePath() + "_";
  // Ten bytes left there beforehand show that TouchFile cuts the side file down to four bytes.
  testsupport::WriteBytes(side, std::vector<uint8_t>(10, 0xEE));  // longer than it should be
  struct stat before;
  ASSERT_EQ(stat(prefix_.TablePath().c_str(), &before), 0);
  struct statx bornBefore;
  // The birth time is recorded to show that the table file is not recreated.
  ASSERT_EQ(statx(AT_FDCWD, prefix_.TablePath().c_str(), 0, STATX_BTIME, &bornBefore), 0);

  table_.TouchFile(1000000000);

  // 1000000000 is 0x3B9ACA00, stored least significant byte first.
  EXPECT_EQ(testsupport::ReadBytes(side), (std::vector<uint8_t>{0x00, 0xCA, 0x9A, 0x3B}));
  struct stat after;
  ASSERT_EQ(stat(prefix_.TablePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  // Only the last write time is set, so the access time must stay as it was.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  struct statx bornAfter;
  ASSERT_EQ(statx(AT_FDCWD, prefix_.TablePath().c_str(), 0, STATX_BTIME, &bornAfter), 0);
  EXPECT_EQ(bornAfter.stx_btime.tv_sec, bornBefore.stx_btime.tv_sec);

  table_.TouchFile(-1);
  // -1 is stored in two's complement as four 0xFF bytes.
  EXPECT_EQ(testsupport::ReadBytes(side), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  ASSERT_EQ(unlink(side.c_str()), 0);
  // The side file is recreated under umask 077, yet it must get mode 0666.
  mode_t previous = umask(077);
  table_.TouchFile(0x01020304);
  umask(previous);
  // 0x01020304 likewise comes out as 4, 3, 2, 1.
  EXPECT_EQ(testsupport::ReadBytes(side), (std::vector<uint8_t>{4, 3, 2, 1}));
  struct stat sideInfo;
  ASSERT_EQ(stat(side.c_str(), &sideInfo), 0);
  EXPECT_EQ(sideInfo.st_mode & 0777, 0666u);
}
