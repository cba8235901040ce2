// The tool's POSIX-only options and failures: --prefix chooses the folder of
// the library's files over ONLINEREG_PREFIX and must name one that is
// there; a library that is not beside the tool; a file it may not write.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "slot_image.h"
#include "support.h"
#include "tool_run.h"

namespace {

using testsupport::RunTool;
using testsupport::ToolRun;

TEST(ToolPrefixTest, PrefixOptionWinsOverTheEnvironment) {
  testsupport::TempPrefix environment;
  testsupport::TempPrefix chosen;
  environment.Select();
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.3.3.3", "pc", "Lu", 2, "C3", ""}));
  testsupport::MakeDirectory(chosen.path() + "/system32");
  testsupport::WriteBytes(chosen.TablePath(), image);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--prefix", chosen.path(), "list", "--json"}, {"list", "--json", "--prefix", chosen.path()}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    nlohmann::json rows = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << run.out;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["customerName"], "Lu");
  }
  EXPECT_EQ(testsupport::FileSize(environment.TablePath()), -1) << "the environment's prefix was not used";
  ToolRun stat = RunTool({"stat", "--json", "--prefix", chosen.path()});
  EXPECT_NE(stat.out.find(chosen.path() + "/system32/paramset_service.sys"), std::string::npos) << stat.out;
}

// A prefix that is not there is a mistake, not a new installation: the tool
// names it, and makes nothing, unless it is told to create.
TEST(ToolPrefixTest, APrefixOrSystemFolderThatIsNotThereIsRefusedUnlessToldToCreate) {
  testsupport::TempPrefix parent;
  std::string missing = parent.path() + "/not-made";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string words;
  };
  const Case cases[] = {
      {{"--prefix", "", "stat"}, 2, "--prefix names no folder"},
      {{"--prefix", missing, "stat"}, 3, "the prefix " + missing + " does not exist"},
      {{"--prefix", missing, "list"}, 3, "the prefix " + missing + " does not exist"},
      {{"--prefix", missing, "check"}, 3, "the prefix " + missing + " does not exist"},
      {{"--prefix", parent.path(), "list"}, 3, "the system folder " + parent.path() + "/system32 does not exist"},
      {{"--prefix", missing, "register", "--ip", "10.1.1.1", "--name", "A", "--type", "1", "--card", "C"}, 3,
       "does not exist"},
  };
  for (const Case& refused : cases) {
    ToolRun run = RunTool(refused.args);
    EXPECT_EQ(run.status, refused.status) << refused.words << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(refused.words), std::string::npos) << run.err;
  }
  EXPECT_EQ(testsupport::FileSize(missing), -1) << "nothing was made";
  EXPECT_EQ(testsupport::FileSize(parent.path() + "/system32"), -1) << "nothing was made";

  ToolRun created = RunTool({"--prefix", missing, "register", "--create", "--ip", "10.1.1.1", "--name", "A", "--type",
                             "1", "--card", "C"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(testsupport::FileSize(missing + "/system32/paramset_service.sys"), 480000);

  ToolRun init = RunTool({"--prefix", parent.path(), "init", "--json"});
  EXPECT_EQ(init.status, 0) << init.err;
  nlohmann::json where = nlohmann::json::parse(init.out, nullptr, false);
  EXPECT_EQ(where["table"], parent.path() + "/system32/paramset_service.sys") << init.out;
  EXPECT_EQ(testsupport::FileSize(parent.TablePath()), 480000);
  EXPECT_EQ(RunTool({"--prefix", parent.path(), "list"}).status, 0);
}

TEST(ToolPrefixTest, ALibraryThatIsNotBesideTheToolIsNamedWhereItWasLookedFor) {
  testsupport::TempPrefix prefix;
  testsupport::MakeDirectory(prefix.path() + "/system32");
  std::string alone = prefix.path() + "/alone";
  testsupport::MakeDirectory(alone);
  testsupport::WriteBytes(alone + "/onlinereg", testsupport::ReadBytes(testsupport::ToolPath()));
  ASSERT_EQ(chmod((alone + "/onlinereg").c_str(), 0755), 0);
  ToolRun run = testsupport::RunToolAt(alone + "/onlinereg", {"list"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("the library was not found: looked for libonlinereg.so beside the program (" + alone + ")"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(".dll"), std::string::npos) << "Linux has no DLL: " << run.err;
}

// Root may open anything, so only another account sees the refusal.
TEST(ToolPrefixTest, AFileTheLibraryMayNotWriteIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  testsupport::TempPrefix prefix;
  testsupport::MakeDirectory(prefix.path() + "/system32");
  testsupport::WriteBytes(prefix.TablePath(), std::vector<uint8_t>(120000, 0));
  ASSERT_EQ(chmod(prefix.TablePath().c_str(), 0444), 0);
  ToolRun run = RunTool({"list", "--wait", "0"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("permission denied on " + prefix.TablePath()), std::string::npos) << run.err;
}

// On POSIX each prefix is a host of its own, so a backup can be restored
// into one that no process has ever used.
TEST(ToolBackupTest, RestoreBringsBackASoundBackupAndRefusesADamagedOne) {
  testsupport::TempPrefix site;
  testsupport::TempPrefix spare;
  site.Select();
  ASSERT_EQ(RunTool({"init"}).status, 0);
  ASSERT_EQ(RunTool({"register", "--ip", "10.8.0.1", "--name", "Ola", "--type", "2", "--card", "C81"}).status, 0);
  std::string copy = site.path() + "/copy";
  ASSERT_EQ(RunTool({"backup", copy}).status, 0);

  ToolRun restored = RunTool({"--prefix", spare.path(), "restore", "--json", copy});
  EXPECT_EQ(restored.status, 3) << "the spare prefix has no system folder yet: " << restored.err;
  ASSERT_EQ(RunTool({"--prefix", spare.path(), "init"}).status, 0);
  restored = RunTool({"--prefix", spare.path(), "restore", copy});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(testsupport::ReadBytes(spare.TablePath()), testsupport::ReadBytes(site.TablePath()));
  // Each file is written beside its place and swapped in: nothing is left over.
  for (const auto& entry : std::filesystem::directory_iterator(spare.path() + "/system32")) {
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".sys") << entry.path();
  }
  nlohmann::json rows = nlohmann::json::parse(RunTool({"--prefix", spare.path(), "list", "--json"}).out, nullptr, false);
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["customerName"], "Ola");

  testsupport::WriteBytes(copy + "/paramset_service.sys", std::vector<uint8_t>(50, 0));
  std::vector<uint8_t> before = testsupport::ReadBytes(spare.TablePath());
  ToolRun refused = RunTool({"--prefix", spare.path(), "restore", copy});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not sound; nothing was restored"), std::string::npos) << refused.err;
  EXPECT_EQ(testsupport::ReadBytes(spare.TablePath()), before);
}

// Linux has no system code page: --codepage names the one the site's
// programs store their texts in.
TEST(ToolCodePageTest, TheCodePageOptionChoosesHowStoredBytesAreRead) {
  testsupport::TempPrefix prefix;
  testsupport::MakeDirectory(prefix.path() + "/system32");
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::PutSlot(image, 1, tableimage::MakeSlot({'$', "10.4.4.4", "pc", "Ren\xe9" "e \x80", 2, "C4", ""}));
  testsupport::WriteBytes(prefix.TablePath(), image);
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"list", "--json"}, "Ren\u00e9e \u20ac"},
      {{"list", "--json", "--codepage", "cp1252"}, "Ren\u00e9e \u20ac"},
      {{"list", "--json", "--codepage", "LATIN1"}, "Ren\u00e9e \u0080"},
  };
  for (const auto& [args, name] : cases) {
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)[0]["customerName"], name) << args.back();
  }
  EXPECT_EQ(RunTool({"list", "--codepage", "koi8"}).status, 2);
  // UTF-8 arguments are stored in the code page, and found again.
  ToolRun registered = RunTool({"register", "--ip", "10.4.4.5", "--name", "Zo\u00eb", "--type", "2", "--card", "C5"});
  ASSERT_EQ(registered.status, 0) << registered.err;
  std::vector<uint8_t> table = testsupport::ReadBytes(prefix.TablePath());
  const uint8_t stored[] = {'Z', 'o', 0xeb, 0};
  EXPECT_NE(std::search(table.begin(), table.end(), stored, stored + 4), table.end()) << "one byte for the e";
  EXPECT_EQ(RunTool({"find", "--name", "Zo\u00eb"}).status, 0);
}

}  // namespace
