// The tool's POSIX-only option: --prefix chooses the folder of the
// library's files over ONLINEREG_PREFIX.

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

TEST(ToolPrefixTest, TheLibraryMissingIsStatusThree) {
  // A prefix the library cannot use: its system directory is a file.
  testsupport::TempPrefix prefix;
  testsupport::WriteBytes(prefix.path() + "/system32", {1});
  ToolRun run = RunTool({"list"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("onlinereg.dll could not be loaded"), std::string::npos) << run.err;
}

}  // namespace
