// The stand-in's files and mappings: where things live, dispositions, share
// modes, times, named mappings across processes, and injected faults.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "standin_testing.h"
#include "support.h"
#include "winapi.h"

using testsupport::Child;
using testsupport::TempPrefix;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { standin::ClearFaults(); }
  std::string SystemPath(const char* name) {
    char directory[MAX_PATH];
    GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory) + "\\" + name;
  }
  HANDLE Open(const std::string& path, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  TempPrefix prefix_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

TEST_F(FilesTest, SystemDirectoryIsThePrefixsSystem32) {
  char buffer[MAX_PATH];
  UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  std::string expected = prefix_.path() + "/system32";
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(length, expected.size());
  struct stat info;
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  char small[4];
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), expected.size() + 1) << "too small: the size it needs";
}

TEST_F(FilesTest, DispositionsAndTheirErrors) {
  std::string path = SystemPath("f.sys");
  std::string posix = prefix_.SystemFile("f.sys");
  EXPECT_EQ(Open(path, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open(SystemPath("missing\\f.sys"), kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  HANDLE created = Open(path, kShareAll, CREATE_NEW);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(created, "abcdef", 6, &written, nullptr));
  EXPECT_EQ(written, 6u);
  CloseHandle(created);
  EXPECT_EQ(Open(path, kShareAll, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  HANDLE kept = Open(path, kShareAll, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(kept, nullptr), 6u);
  EXPECT_EQ(SetFilePointer(kept, -2, nullptr, FILE_END), 4u);
  ASSERT_TRUE(WriteFile(kept, "XYZ", 3, &written, nullptr));
  EXPECT_EQ(SetFilePointer(kept, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(kept));
  CloseHandle(kept);
  std::vector<uint8_t> expected = {'a', 'b', 'c', 'd', 'X'};
  EXPECT_EQ(testsupport::ReadBytes(posix), expected);

  HANDLE emptied = Open(path, kShareAll, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(emptied, nullptr), 0u);
  CloseHandle(emptied);
  EXPECT_FALSE(CloseHandle(emptied)) << "a closed handle is refused, not followed";
}

TEST_F(FilesTest, ShareModesRefuseConflictingOpens) {
  std::string path = SystemPath("s.sys");
  HANDLE exclusive = Open(path, 0, CREATE_ALWAYS);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(path, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(WriteFile(exclusive, "1234", 4, nullptr, nullptr));
  CloseHandle(exclusive);

  HANDLE shared = Open(path, kShareAll, OPEN_EXISTING);
  HANDLE another = Open(path, kShareAll, OPEN_EXISTING);
  EXPECT_NE(another, INVALID_HANDLE_VALUE);
  CloseHandle(another);
  HANDLE mapping = CreateFileMappingA(shared, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(shared);
  EXPECT_EQ(Open(path, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE) << "the mapping still holds the file";
  EXPECT_EQ(Open(path, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("s.sys")), 4) << "a refused CREATE_ALWAYS truncates nothing";
  CloseHandle(mapping);
  HANDLE reopened = Open(path, 0, OPEN_EXISTING);
  EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
  CloseHandle(reopened);
}

TEST_F(FilesTest, CreatedFilesAndFoldersAreOpenToEveryAccount) {
  mode_t previous = umask(077);
  HANDLE file = Open(SystemPath("open.sys"), kShareAll, CREATE_NEW);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "_QEL_MODE_TEST");
  umask(previous);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  struct stat info;
  ASSERT_EQ(stat(prefix_.SystemFile("open.sys").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  ASSERT_EQ(stat((prefix_.path() + "/kernel/mutex/_QEL_MODE_TEST").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  ASSERT_EQ(stat((prefix_.path() + "/kernel/mutex").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u) << "sticky: nobody removes another account's file";
  CloseHandle(mutex);
}

TEST_F(FilesTest, FindReportsSizeAndTimesAndSetFileTimeChangesOnlyTheWriteTime) {
  std::string path = SystemPath("t.sys");
  testsupport::WriteBytes(prefix_.SystemFile("t.sys"), std::vector<uint8_t>(70000, 1));
  WIN32_FIND_DATAA before;
  HANDLE find = FindFirstFileA(path.c_str(), &before);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(before.nFileSizeLow, 70000u);
  EXPECT_EQ(before.nFileSizeHigh, 0u);
  EXPECT_STREQ(before.cFileName, "t.sys");

  FILETIME lastWrite = {0x44FF8000u, 0x01C138D1u};  // 126444736000000000: 2001-09-09 01:46:40 UTC
  HANDLE file = Open(path, kShareAll, OPEN_EXISTING);
  ASSERT_TRUE(SetFileTime(file, &before.ftCreationTime, &before.ftLastAccessTime, &lastWrite));
  CloseHandle(file);

  struct stat info;
  ASSERT_EQ(stat(prefix_.SystemFile("t.sys").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  WIN32_FIND_DATAA after;
  FindClose(FindFirstFileA(path.c_str(), &after));
  EXPECT_EQ(after.ftLastWriteTime.dwLowDateTime, lastWrite.dwLowDateTime);
  EXPECT_EQ(after.ftLastWriteTime.dwHighDateTime, lastWrite.dwHighDateTime);
  EXPECT_EQ(after.ftLastAccessTime.dwLowDateTime, before.ftLastAccessTime.dwLowDateTime);
  EXPECT_EQ(after.ftCreationTime.dwLowDateTime, before.ftCreationTime.dwLowDateTime);

  WIN32_FIND_DATAA missing;
  EXPECT_EQ(FindFirstFileA(SystemPath("none.sys").c_str(), &missing), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Drive C is there on every host, from the first path on it; another drive
// only once something made it.
TEST_F(FilesTest, DriveLettersAndBackslashesMapIntoThePrefix) {
  HANDLE file = CreateFileA("D:\\f.txt", GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE) << "no drive D on this host";
  for (const char* path : {"C:\\f.txt", "\\g.txt"}) {
    file = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
  }
  EXPECT_EQ(testsupport::FileSize(prefix_.path() + "/drive_c/f.txt"), 0);
  EXPECT_EQ(testsupport::FileSize(prefix_.path() + "/drive_c/g.txt"), 0);
}

// A child that maps the named section and writes its argument at offset 100.
CHILD_ROLE(section_write) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, args.at(0).c_str());
  if (mapping == nullptr) return 1;
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  CloseHandle(mapping);
  if (view == nullptr) return 2;
  memcpy(view + 100, args.at(1).c_str(), args.at(1).size());
  testsupport::Tell(std::string(view, 5));
  testsupport::Hear();
  return 0;
}

TEST_F(FilesTest, NamedSectionIsFoundByAnotherProcessWhileHeld) {
  const char* name = "QelTestSection";
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::string path = SystemPath("m.sys");
  testsupport::WriteBytes(prefix_.SystemFile("m.sys"), std::vector<uint8_t>(8192, 'x'));
  HANDLE file = Open(path, kShareAll, OPEN_EXISTING);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, name);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  CloseHandle(mapping);  // the view keeps the section alive
  ASSERT_NE(view, nullptr);
  memcpy(view, "hello", 5);

  MEMORY_BASIC_INFORMATION region;
  ASSERT_NE(VirtualQuery(view + 10, &region, sizeof region), 0u);
  EXPECT_EQ(region.AllocationBase, view);
  EXPECT_EQ(region.RegionSize, 8192u);

  Child child("section_write", {name, "written by the child"});
  EXPECT_EQ(child.ReadLine(), "hello") << "the child sees the parent's store";
  EXPECT_EQ(std::string(view + 100, 20), "written by the child") << "and the parent the child's, at once";
  child.Send("exit");
  EXPECT_EQ(child.Wait(), 0);

  ASSERT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("m.sys"))[100], 'w');
  ASSERT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr) << "gone with its last view";
}

TEST_F(FilesTest, ArmedFaultsFailTheChosenCallsOnly) {
  std::string path = SystemPath("fault.sys");
  testsupport::WriteBytes(prefix_.SystemFile("fault.sys"), std::vector<uint8_t>(4096, 0));
  standin::ArmFault(standin::Fault::kCreateFileA, 1, 2, ERROR_ACCESS_DENIED);
  HANDLE first = Open(path, kShareAll, OPEN_EXISTING);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(path, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open(path, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  HANDLE fourth = Open(path, kShareAll, OPEN_EXISTING);
  EXPECT_NE(fourth, INVALID_HANDLE_VALUE);
  CloseHandle(fourth);

  standin::ArmFault(standin::Fault::kCreateFileMappingA, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateFileMappingA(first, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  HANDLE mapping = CreateFileMappingA(first, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  standin::ArmFault(standin::Fault::kMapViewOfFile, 0, standin::kForever, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  standin::ClearFaults();
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(first);

  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  standin::ArmFault(standin::Fault::kWSAStartup, 0, 1, WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), WSASYSNOTREADY);
}

TEST_F(FilesTest, LinksPlantedInTheObjectFolderAreNotFollowed) {
  std::string target = prefix_.path() + "/precious";
  testsupport::WriteBytes(target, {'k', 'e', 'e', 'p'});
  chmod(target.c_str(), 0600);
  testsupport::MakeDirectory(prefix_.path() + "/kernel/mutex");
  ASSERT_EQ(symlink(target.c_str(), (prefix_.path() + "/kernel/mutex/_QEL_PLANTED").c_str()), 0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "_QEL_PLANTED"), nullptr);
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(FilesTest, FileInUseCannotBeDeletedAndMovesNeverReplace) {
  std::string path = SystemPath("d.sys");
  testsupport::WriteBytes(prefix_.SystemFile("d.sys"), std::vector<uint8_t>(4096, 1));
  HANDLE file = Open(path, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  CloseHandle(mapping);
  CloseHandle(file);
  EXPECT_FALSE(DeleteFileA(path.c_str())) << "the view still has it open";
  UnmapViewOfFile(view);

  testsupport::WriteBytes(prefix_.SystemFile("e.sys"), {2});
  EXPECT_FALSE(MoveFileA(SystemPath("e.sys").c_str(), path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_TRUE(MoveFileA(SystemPath("e.sys").c_str(), path.c_str()));
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("d.sys")), std::vector<uint8_t>{2});

  // Asked to, a move swaps the new file in over the old one.
  testsupport::WriteBytes(prefix_.SystemFile("f.sys"), {3});
  EXPECT_FALSE(MoveFileExA(SystemPath("f.sys").c_str(), path.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExA(SystemPath("f.sys").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("d.sys")), std::vector<uint8_t>{3});
  EXPECT_FALSE(std::filesystem::exists(prefix_.SystemFile("f.sys")));
}

// Where the file system refuses to rename without replacing, a link and
// the removal of the old name do it, and still never replace.
TEST_F(FilesTest, MovesNeverReplaceWhereRenameCannotPromiseIt) {
  std::string from = SystemPath("from.sys");
  standin::ArmFault(standin::Fault::kRenameNoReplace, 0, standin::kForever, 0);
  testsupport::WriteBytes(prefix_.SystemFile("from.sys"), {1});
  testsupport::WriteBytes(prefix_.SystemFile("taken.sys"), {2});
  EXPECT_FALSE(MoveFileA(from.c_str(), SystemPath("taken.sys").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("taken.sys")), std::vector<uint8_t>{2});
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("from.sys")), std::vector<uint8_t>{1});
  EXPECT_TRUE(MoveFileA(from.c_str(), SystemPath("to.sys").c_str()));
  EXPECT_EQ(testsupport::ReadBytes(prefix_.SystemFile("to.sys")), std::vector<uint8_t>{1});
  EXPECT_EQ(testsupport::FileSize(prefix_.SystemFile("from.sys")), -1);
  EXPECT_GE(standin::FaultsFired(standin::Fault::kRenameNoReplace), 2u);
}
