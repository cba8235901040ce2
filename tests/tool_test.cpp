// The operator's tool, onlinereg, run as a process on files the tests
// write: what each subcommand prints as text, JSON and CSV, its exit
// status, and what `check` finds in copies of the files damaged one way at
// a time. The same source runs on Linux and under Wine.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "file_bytes.h"
#include "hostnameset.h"
#include "isolation.h"
#include "log_image.h"
#include "log_path.h"
#include "mapparamset.h"
#include "slot_image.h"
#include "tool_run.h"

using nlohmann::json;
using testsupport::RunTool;
using testsupport::ToolRun;

namespace {

constexpr int32_t kAnnLogin = 1700000000;

std::string SystemDirectory() {
  char directory[MAX_PATH];
  GetSystemDirectoryA(directory, MAX_PATH);
  return directory;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(filebytes::Write(path, bytes)) << path;
}

std::string LocalTime(int32_t seconds) {
  time_t value = seconds;
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime(&value));
  return text;
}

// What JSON gives: ISO 8601 local time with the zone's offset, "+hh:mm".
std::string IsoTime(int32_t seconds) {
  time_t value = seconds;
  struct tm local = *localtime(&value);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
#ifdef _WIN32
  long offset = static_cast<long>(_mkgmtime(&local) - value);
#else
  long offset = static_cast<long>(timegm(&local) - value);
#endif
  char zone[40];
  snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', labs(offset) / 3600, labs(offset) % 3600 / 60);
  return std::string(text) + zone;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Ann at slot 1 (limited), a removed user at 2, Bo at 3 (already shown,
// limit value 2), and the end of the slots at 4.
std::vector<uint8_t> UsersTable() {
  using tableimage::MakeSlot;
  using tableimage::PutSlot;
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::SlotText ann;
  ann.ip = "192.168.0.1";
  ann.hostName = "pc-01";
  ann.customerName = "Ann Lee";
  ann.cardType = 3;
  ann.cardNo = "CARD-A";
  ann.icNo = "IC-A";
  ann.loginTime = kAnnLogin;
  ann.limitUse = 1;
  ann.extFlag = 5;
  ann.extCode = "EC";
  ann.extText = "free text";
  PutSlot(image, 1, MakeSlot(ann));
  PutSlot(image, 2, MakeSlot({'%', "192.168.0.2", "pc-02", "Gone", 3, "CARD-G", ""}));
  tableimage::SlotText bo;
  bo.ip = "192.168.0.3";
  bo.customerName = "Bo Chen";
  bo.cardType = 7;
  bo.cardNo = "CARD-B";
  bo.loginTime = kAnnLogin + 60;
  bo.limitUse = 2;
  bo.callbroadShown = 1;
  PutSlot(image, 3, MakeSlot(bo));
  return image;
}

class ToolTest : public ::testing::Test {
 protected:
  void WriteTable(const std::vector<uint8_t>& image) {
    WriteFileBytes(filebytes::SystemFile(onlinetable::kFileName), image);
  }
  // Runs the tool and reads its output as JSON, expecting success.
  json RunJson(std::vector<std::string> args) {
    args.push_back("--json");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return json::parse(run.out, nullptr, false);
  }
  // Takes every waiting event, whatever earlier tests left.
  void DrainEvents() { EXPECT_EQ(RunTool({"events"}).status, 0); }

  TestIsolation isolation_;
};

TEST_F(ToolTest, HelpIsThereForTheToolAndEverySubcommand) {
  const std::vector<std::vector<std::string>> commands = {
      {},           {"list"},         {"find"},        {"register"},   {"remove"},    {"status"},
      {"events"},   {"hosts"},        {"hosts", "set"}, {"hosts", "get"}, {"hosts", "list"}, {"log"},
      {"log", "show"}, {"log", "follow"}, {"log", "reset"}, {"stat"},  {"check"}, {"init"}, {"dump"}, {"load"},
      {"backup"}, {"restore"}};
  for (std::vector<std::string> command : commands) {
    command.push_back("--help");
    ToolRun run = RunTool(command);
    EXPECT_EQ(run.status, 0) << command[0];
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << command[0] << ": " << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(RunTool({"--help"}).out.find("check"), std::string::npos) << "the tool's help lists the subcommands";
}

TEST_F(ToolTest, ACommandLineItCannotUseIsRefusedOnStandardError) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"list", "--bogus"},
      {"list", "--json", "--csv"},
      {"stat", "--csv"},
      {"register", "--ip", "10.0.0.1"},
      {"register", "--ip", "10.0.0.1", "--name", "A", "--type", "x", "--card", "C"},
      {"register", "--ip", "10.0.0.1", "--name", "A", "--type", "1", "--card", "C", "--ext-flag", "256"},
      {"register", "--ip", "10.0.0.1", "--name", "A", "--type", "1", "--card", "C", "--login-time", "yesterday"},
      {"find"},
      {"find", "--ip", "10.0.0.1", "--name", "A"},
      {"find", "--type", "3"},
      {"hosts"},
      {"hosts", "set", "10.0.0.1"},
      {"log", "show", "--day", "2026-02-30"},
      {"log", "show", "--day", "12/01/2026"},
      {"log", "show", "--day", "2026-01-01", "--file", "x.rhg"},
      {"log", "show", "--day", ""},
      {"log", "show", "--file", ""},
      {"events", "--interval", "0"},
      {"events", "--peek", "--follow"},
      {"load"},
      {"backup"},
      {"restore"},
      {"lsit"},
  };
  for (const std::vector<std::string>& args : wrong) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << line << run.out << run.err;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_NE(run.err, "") << line;
  }
}

TEST_F(ToolTest, ListShowsEveryUserInSlotOrderAsTextJsonAndCsv) {
  WriteTable(UsersTable());
  std::string ann = LocalTime(kAnnLogin);
  std::string bo = LocalTime(kAnnLogin + 60);
  ToolRun text = RunTool({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "slot  ip           hostName  customerName  cardType  cardNo  loginTime            icNo  extFlag  extCode  extText\n"
            "   1  192.168.0.1  pc-01     Ann Lee              3  CARD-A  " + ann + "  IC-A        5  EC       free text\n"
            "   3  192.168.0.3            Bo Chen              7  CARD-B  " + bo + "              0\n");

  json rows = RunJson({"list"});
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            json({{"slot", 1}, {"ip", "192.168.0.1"}, {"hostName", "pc-01"}, {"customerName", "Ann Lee"},
                  {"cardType", 3}, {"cardNo", "CARD-A"}, {"loginTime", IsoTime(kAnnLogin)},
                  {"loginTimeEpoch", kAnnLogin}, {"icNo", "IC-A"}, {"extFlag", 5}, {"extCode", "EC"},
                  {"extText", "free text"}}));
  EXPECT_EQ(rows[1]["slot"], 3);
  EXPECT_EQ(rows[1]["customerName"], "Bo Chen");

  ToolRun csv = RunTool({"list", "--csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "slot,ip,hostName,customerName,cardType,cardNo,loginTime,icNo,extFlag,extCode,extText\n"
            "1,192.168.0.1,pc-01,Ann Lee,3,CARD-A," + ann + ",IC-A,5,EC,free text\n"
            "3,192.168.0.3,,Bo Chen,7,CARD-B," + bo + ",,0,,\n");
}

TEST_F(ToolTest, AnEmptyTableListsNoRows) {
  WriteTable(tableimage::NewTable());
  EXPECT_EQ(RunJson({"list"}), json::array());
  ToolRun text = RunTool({"list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(Lines(text.out).size(), 1u) << "the header alone: " << text.out;
}

TEST_F(ToolTest, CsvQuotesWhatWouldBreakItsFields) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::SlotText user;
  user.ip = "10.1.1.1";
  user.customerName = "Lee, \"Ann\"";
  user.cardNo = "C1";
  tableimage::PutSlot(image, 1, tableimage::MakeSlot(user));
  WriteTable(image);
  ToolRun csv = RunTool({"list", "--csv"});
  ASSERT_EQ(Lines(csv.out).size(), 2u);
  EXPECT_NE(Lines(csv.out)[1].find(",\"Lee, \"\"Ann\"\"\","), std::string::npos) << csv.out;
}

// The library fills each text up to its limit and never writes the byte
// after it: a record the tool does not clear would show what lay there.
TEST_F(ToolTest, TextsAtTheirFullWidthAreShownWithNothingAfterThem) {
  WriteTable(tableimage::NewTable());
  const std::string host(10, 'H'), name(30, 'N'), card(18, '7'), ic(18, 'I');
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    ASSERT_EQ(RunTool({"register", "--ip", ip, "--host", host, "--name", name, "--type", "3", "--card", card, "--ic", ic,
                       "--ext-code", "ABCDEFG", "--ext-text", std::string(30, 'T'), "--login-time", "1700000000"})
                  .status,
              0);
  }
  std::string row = "," + host + "," + name + ",3," + card + "," + LocalTime(1700000000) + "," + ic + ",0,ABCDEFG," +
                    std::string(30, 'T');
  for (int attempt = 0; attempt < 3; ++attempt) {
    ToolRun csv = RunTool({"list", "--csv"});
    ASSERT_EQ(Lines(csv.out).size(), 4u) << csv.out;
    for (int slot = 1; slot <= 3; ++slot) {
      EXPECT_EQ(Lines(csv.out)[slot], std::to_string(slot) + ",10.0.0." + std::to_string(slot) + row);
    }
    ToolRun found = RunTool({"find", "--ip", "10.0.0.2", "--csv"});
    ASSERT_EQ(Lines(found.out).size(), 2u) << found.out;
    EXPECT_EQ(Lines(found.out)[1], "10.0.0.2" + row);
  }
}

// Names are stored in the system's ANSI code page; the tool shows them as
// UTF-8, every byte of them, and measures columns in characters.
TEST_F(ToolTest, TextsInTheCodePageAreShownAsUtf8AndStrayBytesNeverStopTheTool) {
  std::vector<uint8_t> image = tableimage::NewTable();
  tableimage::SlotText zoe;
  zoe.ip = "10.2.2.1";
  zoe.customerName = "Zo\xeb \xc5ngstr\xf6m";
  zoe.cardType = 3;
  zoe.cardNo = "C1";
  tableimage::PutSlot(image, 1, tableimage::MakeSlot(zoe));
  tableimage::SlotText stray;
  stray.ip = "10.2.2.2";
  stray.customerName = "\x81\x9d\xff\x80";
  stray.cardType = 4;
  stray.cardNo = "C2";
  tableimage::PutSlot(image, 2, tableimage::MakeSlot(stray));
  WriteTable(image);

  json rows = RunJson({"list"});
  ASSERT_EQ(rows.size(), 2u) << rows;
  bool westernCodePage = true;
#ifdef _WIN32
  westernCodePage = GetACP() == 1252;
#endif
  if (westernCodePage) {
    EXPECT_EQ(rows[0]["customerName"], "Zo\u00eb \u00c5ngstr\u00f6m");
    EXPECT_EQ(rows[1]["customerName"], "\u0081\u009d\u00ff\u20ac");
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "--csv"}, {"find", "--ip", "10.2.2.2"}}) {
    ToolRun run = RunTool(args);
    EXPECT_NE(run.status, 3) << args[0] << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
  }
  ToolRun text = RunTool({"list"});
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  if (westernCodePage) {
    // "cardType" ends in the same column on every line, counted in characters.
    auto column = [](const std::string& line, const std::string& what) {
      size_t bytes = line.find(what) + what.size();
      size_t characters = 0;
      for (size_t i = 0; i < bytes; ++i) characters += (static_cast<uint8_t>(line[i]) & 0xC0) != 0x80;
      return characters;
    };
    EXPECT_EQ(column(lines[1], "  3"), column(lines[0], "cardType")) << text.out;
    EXPECT_EQ(column(lines[2], "  4"), column(lines[0], "cardType")) << text.out;
  }
}

// Why the library cannot be had is told apart: a damaged table, and a
// table another process must let go of before it can be enlarged.
TEST_F(ToolTest, ADamagedTableIsNamedAndCheckIsSuggested) {
  WriteTable(std::vector<uint8_t>(50, 0));
  ToolRun run = RunTool({"list"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("damaged: paramset_service.sys: size 50 bytes"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("onlinereg check"), std::string::npos) << run.err;
  EXPECT_EQ(filebytes::Read(filebytes::SystemFile(onlinetable::kFileName)).size(), 50u) << "nothing was changed";
}

TEST_F(ToolTest, ATableAnotherProcessHoldsIsCalledBusyWithItsLock) {
  WriteTable(std::vector<uint8_t>(120000, '#'));  // a legacy size: the load must enlarge it
  HANDLE held = CreateMutexA(nullptr, TRUE, "_QEL_TOLVAN_MUTEX");
  ASSERT_NE(held, nullptr);
  ToolRun busy = RunTool({"list", "--wait", "200"});
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(busy.status, 3);
  EXPECT_EQ(busy.out, "");
  EXPECT_NE(busy.err.find("busy: another process holds _QEL_TOLVAN_MUTEX"), std::string::npos) << busy.err;
  EXPECT_NE(busy.err.find("--wait MS"), std::string::npos) << busy.err;
  EXPECT_EQ(filebytes::Read(filebytes::SystemFile(onlinetable::kFileName)).size(), 120000u);

  ToolRun free = RunTool({"list"});
  EXPECT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(filebytes::Read(filebytes::SystemFile(onlinetable::kFileName)).size(), 480000u) << "enlarged once free";
}

TEST_F(ToolTest, FindTakesEachKeyTheLibraryLooksUsersUpBy) {
  WriteTable(UsersTable());
  const std::vector<std::vector<std::string>> keys = {{"--ip", "192.168.0.3"},
                                                      {"--host", "PC-01"},
                                                      {"--card", "CARD-B"},
                                                      {"--card", "CARD-A", "--type", "3"},
                                                      {"--name", "bo chen"},
                                                      {"--ic", "IC-A"}};
  const char* expected[] = {"Bo Chen", "Ann Lee", "Bo Chen", "Ann Lee", "Bo Chen", "Ann Lee"};
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), keys[i].begin(), keys[i].end());
    json rows = RunJson(args);
    ASSERT_EQ(rows.size(), 1u) << keys[i][0];
    EXPECT_EQ(rows[0]["customerName"], expected[i]) << keys[i][0];
    EXPECT_FALSE(rows[0].contains("slot"));
  }
  ToolRun text = RunTool({"find", "--ip", "192.168.0.1"});
  EXPECT_EQ(Lines(text.out).size(), 2u);
  EXPECT_EQ(Lines(text.out)[0].rfind("ip  ", 0), 0u) << text.out;
}

TEST_F(ToolTest, FindingNobodyIsStatusOneWithAWordOnStandardError) {
  WriteTable(UsersTable());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"find", "--ip", "192.168.0.2"}, {"find", "--card", "CARD-A", "--type", "4"}, {"find", "--name", "Nobody"}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1) << args[1];
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("nobody is registered"), std::string::npos) << run.err;
  }
  ToolRun json_run = RunTool({"find", "--ip", "10.9.9.9", "--json"});
  EXPECT_EQ(json_run.status, 1);
  EXPECT_EQ(json::parse(json_run.out), json::array());
}

TEST_F(ToolTest, RegisterPassesEveryFieldAndExplainsItsResult) {
  WriteTable(tableimage::NewTable());
  ToolRun run = RunTool({"register", "--ip", "10.0.0.9", "--host", "pc-09", "--name", "Cy Diaz", "--type", "12",
                         "--card", "CARD-9", "--ic", "IC-9", "--ext-flag", "7", "--ext-code", "X1", "--ext-text",
                         "note", "--limit-use", "1", "--login-time", "1700000300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "registered\n");
  json rows = RunJson({"find", "--ip", "10.0.0.9"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], json({{"ip", "10.0.0.9"}, {"hostName", "pc-09"}, {"customerName", "Cy Diaz"}, {"cardType", 12},
                           {"cardNo", "CARD-9"}, {"loginTime", IsoTime(1700000300)}, {"loginTimeEpoch", 1700000300}, {"icNo", "IC-9"},
                           {"extFlag", 7}, {"extCode", "X1"}, {"extText", "note"}}));
  json status = RunJson({"status", "--ip", "10.0.0.9"});
  EXPECT_EQ(status["limited"], true);

  ToolRun local = RunTool({"register", "--ip", "10.0.0.10", "--name", "Di", "--type", "1", "--card", "C10",
                           "--login-time", "2024-03-05 06:07:08"});
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(RunJson({"find", "--ip", "10.0.0.10"})[0]["loginTime"].get<std::string>().rfind("2024-03-05T06:07:08", 0), 0u);
  EXPECT_EQ(Lines(RunTool({"find", "--ip", "10.0.0.10", "--csv"}).out).at(1).find(",2024-03-05 06:07:08,"),
            std::string("10.0.0.10,,Di,1,C10").size())
      << "people and CSV read local time";
}

TEST_F(ToolTest, ARefusedRegistrationIsExplainedInWords) {
  WriteTable(tableimage::NewTable());
  struct Refusal {
    std::vector<std::string> fields;
    int result;
    const char* words;
  };
  const Refusal refusals[] = {
      {{"--ip", std::string(20, '1'), "--name", "A", "--type", "1", "--card", "C"}, 1, "IP address is longer"},
      {{"--ip", "10.0.0.1", "--name", "", "--type", "1", "--card", "C"}, 3, "customer name is empty"},
      {{"--ip", "10.0.0.1", "--name", "A", "--type", "101", "--card", "C"}, 4, "card type lies outside 1..100"},
      {{"--ip", "10.0.0.1", "--name", "A", "--type", "1", "--card", ""}, 5, "card number is empty"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> args = {"register"};
    args.insert(args.end(), refusal.fields.begin(), refusal.fields.end());
    ToolRun text = RunTool(args);
    EXPECT_EQ(text.status, 1) << refusal.words;
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("result " + std::to_string(refusal.result) + ": not registered"), std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find(refusal.words), std::string::npos) << text.err;
    args.push_back("--json");
    ToolRun json_run = RunTool(args);
    EXPECT_EQ(json_run.status, 1);
    EXPECT_NE(json_run.err.find(refusal.words), std::string::npos) << "refusals reach standard error too";
    json result = json::parse(json_run.out);
    EXPECT_EQ(result["result"], refusal.result);
    EXPECT_NE(result["meaning"].get<std::string>().find(refusal.words), std::string::npos);
  }
  EXPECT_EQ(RunJson({"list"}), json::array()) << "nobody was registered";
}

TEST_F(ToolTest, RemoveTakesTheUserAwayAndSaysSo) {
  WriteTable(UsersTable());
  ToolRun run = RunTool({"remove", "--ip", "192.168.0.1", "--host", "pc-01", "--logout-time", "1700000900"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "removed (also when nobody was registered there)\n");
  EXPECT_EQ(RunJson({"list"}).size(), 1u);
  json again = RunJson({"remove", "--ip", "192.168.0.1"});
  EXPECT_EQ(again["result"], 0);
}

TEST_F(ToolTest, StatusTellsWhatTheLibraryKnowsAndLeavesTheShownMark) {
  WriteTable(UsersTable());
  json ann = RunJson({"status", "--ip", "192.168.0.1"});
  EXPECT_EQ(ann, json({{"ip", "192.168.0.1"}, {"registered", true}, {"cardType", 3}, {"cardNoHead", "CAR"},
                       {"loginTime", IsoTime(kAnnLogin)}, {"loginTimeEpoch", kAnnLogin}, {"limited", true}, {"limitValue", 1}, {"shown", false},
                       {"onlineCount", 2}}));
  EXPECT_EQ(RunJson({"status", "--ip", "192.168.0.1"})["shown"], false) << "asking does not set the mark";
  json bo = RunJson({"status", "--ip", "192.168.0.3"});
  EXPECT_EQ(bo["limited"], false);
  EXPECT_EQ(bo["limitValue"], 2);
  EXPECT_EQ(bo["shown"], true);
  json nobody = RunJson({"status", "--ip", "192.168.0.2"});
  EXPECT_EQ(nobody["registered"], false);
  EXPECT_TRUE(nobody["shown"].is_null());
  EXPECT_TRUE(nobody["loginTime"].is_null());

  ToolRun text = RunTool({"status", "--ip", "192.168.0.3"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("registered:  yes\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("shown:       yes\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("onlineCount: 2\n"), std::string::npos) << text.out;
}

// A table that lost its end marker is emptied by the count the library
// makes; status counts from the table's bytes and changes nothing.
TEST_F(ToolTest, StatusChangesNothingEvenInATableWithoutItsEndMarker) {
  std::vector<uint8_t> image = UsersTable();
  for (int position = 4; position < 2399; ++position) tableimage::PutStatus(image, position, '%');
  memcpy(image.data() + 102, "Ver1.0 qel", 10);  // as loading stamps it
  WriteTable(image);
  json ann = RunJson({"status", "--ip", "192.168.0.1"});
  EXPECT_EQ(ann["registered"], true);
  EXPECT_EQ(ann["onlineCount"], 2);
  EXPECT_EQ(filebytes::Read(filebytes::SystemFile(onlinetable::kFileName)), image);
}

TEST_F(ToolTest, EventsAreTakenOnceEach) {
  WriteTable(tableimage::NewTable());
  DrainEvents();
  RunTool({"register", "--ip", "10.0.0.21", "--host", "pc-21", "--name", "Ed", "--type", "2", "--card", "C21",
           "--login-time", "1700000000"});
  RunTool({"remove", "--ip", "10.0.0.21", "--logout-time", "1700000500"});
  json events = RunJson({"events"});
  ASSERT_EQ(events.size(), 2u) << events;
  EXPECT_EQ(events[0]["event"], "registration");
  EXPECT_EQ(events[0]["ip"], "10.0.0.21");
  EXPECT_EQ(events[0]["cardNo"], "C21");
  EXPECT_EQ(events[0]["loginTime"], IsoTime(1700000000));
  EXPECT_EQ(events[0]["loginTimeEpoch"], 1700000000);
  EXPECT_TRUE(events[0]["logoutTime"].is_null());
  EXPECT_EQ(events[1]["event"], "removal");
  EXPECT_EQ(events[1]["logoutTime"], IsoTime(1700000500));
  EXPECT_EQ(events[1]["logoutTimeEpoch"], 1700000500);
  EXPECT_EQ(RunJson({"events"}), json::array()) << "taken events are gone";

  RunTool({"register", "--ip", "10.0.0.22", "--name", "Flo", "--type", "2", "--card", "C22"});
  ToolRun text = RunTool({"events"});
  ASSERT_EQ(Lines(text.out).size(), 2u) << text.out;
  EXPECT_EQ(Lines(text.out)[1].rfind("registration  10.0.0.22", 0), 0u) << text.out;
}

TEST_F(ToolTest, FollowingEventsPrintsEachAsItComes) {
  WriteTable(tableimage::NewTable());
  DrainEvents();
  RunTool({"register", "--ip", "10.0.0.31", "--name", "Gil", "--type", "2", "--card", "C31"});
  RunTool({"register", "--ip", "10.0.0.32", "--name", "Hal", "--type", "2", "--card", "C32"});
  ToolRun lines = RunTool({"events", "--follow", "--max", "2", "--interval", "10", "--json"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  std::vector<std::string> objects = Lines(lines.out);
  ASSERT_EQ(objects.size(), 2u) << "one JSON object a line: " << lines.out;
  EXPECT_EQ(json::parse(objects[0])["ip"], "10.0.0.31");
  EXPECT_EQ(json::parse(objects[1])["ip"], "10.0.0.32");

  RunTool({"register", "--ip", "10.0.0.33", "--name", "Ivy", "--type", "2", "--card", "C33"});
  ToolRun csv = RunTool({"events", "--follow", "--max", "1", "--csv"});
  ASSERT_EQ(Lines(csv.out).size(), 2u) << csv.out;
  EXPECT_EQ(Lines(csv.out)[1].rfind("registration,10.0.0.33,", 0), 0u) << csv.out;
}

TEST_F(ToolTest, HostNamesAreSetReadAndListed) {
  WriteTable(tableimage::NewTable());
  ToolRun set = RunTool({"hosts", "set", "10.7.0.1", "desk-one"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "stored\n");
  ASSERT_EQ(RunJson({"hosts", "set", "10.7.0.2", "desk-two"})["result"], 0);
  EXPECT_EQ(RunJson({"hosts", "get", "10.7.0.1"}), json({{"ip", "10.7.0.1"}, {"hostName", "desk-one"}}));
  EXPECT_EQ(RunTool({"hosts", "get", "10.7.0.2"}).out, "ip:       10.7.0.2\nhostName: desk-two\n");

  json records = RunJson({"hosts", "list"});
  std::vector<std::string> ours;
  for (const json& record : records) {
    if (record["ip"].get<std::string>().rfind("10.7.0.", 0) == 0) ours.push_back(record["ip"].get<std::string>() + "=" + record["hostName"].get<std::string>());
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"10.7.0.1=desk-one", "10.7.0.2=desk-two"}));

  ToolRun unknown = RunTool({"hosts", "get", "10.7.9.9"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no host name is stored for '10.7.9.9'"), std::string::npos) << unknown.err;
  ToolRun refused = RunTool({"hosts", "set", "10.7.0.3", ""});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("result 2: not stored"), std::string::npos) << refused.err;
}

TEST_F(ToolTest, VersionNamesTheToolAndTheLibrary) {
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("onlinereg 1.", 0), 0u) << run.out;
  EXPECT_EQ(lines[1].rfind("library: onlinereg 1.", 0), 0u) << run.out;
  EXPECT_NE(lines[1].find("\"Ver1.0 qel\""), std::string::npos) << run.out;
  EXPECT_EQ(lines[1].find("not found"), std::string::npos) << "the library lies beside the tool: " << run.out;
}

TEST_F(ToolTest, AMistypedCommandGetsTheNearestOneSuggested) {
  const std::pair<const char*, const char*> slips[] = {
      {"lsit", "list"}, {"chek", "check"}, {"evnets", "events"}, {"dupm", "dump"}, {"backpu", "backup"}};
  for (const auto& [typed, meant] : slips) {
    ToolRun run = RunTool({typed});
    EXPECT_EQ(run.status, 2) << typed;
    EXPECT_NE(run.err.find(std::string("did you mean '") + meant + "'?"), std::string::npos) << run.err;
  }
  EXPECT_EQ(RunTool({"xyzzy-plugh"}).err.find("did you mean"), std::string::npos) << "nothing is near";
}

TEST_F(ToolTest, PeekingShowsWhatWaitsAndTakesNothing) {
  WriteTable(tableimage::NewTable());
  DrainEvents();
  ASSERT_EQ(RunTool({"register", "--ip", "10.0.0.61", "--host", "pc-61", "--name", "Pia", "--type", "2", "--card",
                     "C61", "--login-time", "1700000000"})
                .status,
            0);
  ASSERT_EQ(RunTool({"remove", "--ip", "10.0.0.61", "--logout-time", "1700000100"}).status, 0);
  json peeked = RunJson({"events", "--peek"});
  ASSERT_EQ(peeked.size(), 2u) << peeked;
  EXPECT_EQ(peeked[0]["event"], "registration");
  EXPECT_EQ(peeked[0]["hostName"], "pc-61");
  EXPECT_EQ(peeked[0]["loginTimeEpoch"], 1700000000);
  EXPECT_EQ(peeked[1]["event"], "removal");
  EXPECT_EQ(peeked[1]["logoutTimeEpoch"], 1700000100);
  EXPECT_EQ(RunJson({"events", "--peek"}), peeked) << "peeking takes nothing";
  EXPECT_EQ(RunJson({"events"}), peeked) << "the consumer takes just what was peeked at";
  EXPECT_EQ(RunJson({"events", "--peek"}), json::array());
  ToolRun text = RunTool({"events", "--peek"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(Lines(text.out).size(), 1u) << "the header over nothing: " << text.out;
}

// Ann, Bo (shown) and, at slot 4, a name in the code page with every free
// field set.
std::vector<uint8_t> DumpTable() {
  std::vector<uint8_t> image = UsersTable();
  tableimage::SlotText zoe;
  zoe.ip = "192.168.0.5";
  zoe.hostName = "pc-05";
  zoe.customerName = "Zo\xeb \xc5ngstr\xf6m";
  zoe.cardType = 100;
  zoe.cardNo = "CARD-Z";
  zoe.icNo = "IC-Z";
  zoe.loginTime = kAnnLogin + 120;
  zoe.limitUse = 1;
  zoe.extFlag = 255;
  zoe.extCode = "Z7";
  zoe.extText = "free, \"quoted\"";
  tableimage::PutSlot(image, 4, tableimage::MakeSlot(zoe));
  return image;
}

json DumpedUsersWithoutSlots(const json& dump) {
  json users = dump["users"];
  for (json& user : users) user.erase("slot");
  return users;
}

TEST_F(ToolTest, DumpGivesEveryFieldAndLoadRegistersItBackExactly) {
  WriteTable(DumpTable());
  ToolRun dumped = RunTool({"dump"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  json dump = json::parse(dumped.out, nullptr, false);
  ASSERT_TRUE(dump.is_object()) << dumped.out;
  EXPECT_EQ(dump["format"], "onlinereg-dump");
  ASSERT_EQ(dump["users"].size(), 3u) << dump;
  EXPECT_EQ(dump["users"][0],
            json({{"slot", 1}, {"ip", "192.168.0.1"}, {"hostName", "pc-01"}, {"customerName", "Ann Lee"},
                  {"cardType", 3}, {"cardNo", "CARD-A"}, {"loginTime", IsoTime(kAnnLogin)},
                  {"loginTimeEpoch", kAnnLogin}, {"icNo", "IC-A"}, {"extFlag", 5}, {"extCode", "EC"},
                  {"extText", "free text"}, {"shown", 0}, {"limitUse", 1}}));
  EXPECT_EQ(dump["users"][1]["shown"], 1);
  EXPECT_EQ(dump["users"][1]["limitUse"], 2);
  EXPECT_EQ(dump["users"][2]["slot"], 4);

  std::string file = SystemDirectory() + "/onlinereg-dump.json";
  WriteFileBytes(file, std::vector<uint8_t>(dumped.out.begin(), dumped.out.end()));
  WriteTable(tableimage::NewTable());
  ToolRun loaded = RunTool({"load", file});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "loaded 3 users\n");
  json again = json::parse(RunTool({"dump"}).out, nullptr, false);
  EXPECT_EQ(DumpedUsersWithoutSlots(again), DumpedUsersWithoutSlots(dump));
  std::vector<uint8_t> table = filebytes::Read(filebytes::SystemFile(onlinetable::kFileName));
  std::vector<uint8_t> original = DumpTable();
  // Zoë's bytes are stored as they were, in the code page.
  EXPECT_NE(std::search(table.begin(), table.end(), original.begin() + 1000 + 35, original.begin() + 1000 + 47),
            table.end());
  std::filesystem::remove(file);
}

TEST_F(ToolTest, LoadRefusesAFileItCannotUseAndRegistersNothing) {
  WriteTable(tableimage::NewTable());
  std::string file = SystemDirectory() + "/onlinereg-bad-dump.json";
  const std::pair<std::string, const char*> bad[] = {
      {"not json", "is no dump of onlinereg"},
      {R"({"format":"other","version":1,"users":[]})", "is no dump of onlinereg"},
      {R"({"format":"onlinereg-dump","version":9,"users":[]})", "version 9"},
      {R"({"format":"onlinereg-dump","version":1,"users":[{"ip":"10.0.0.1","customerName":"A","cardType":1,"cardNo":"C","loginTimeEpoch":5},{"ip":"10.0.0.2","cardType":"x"}]})",
       "user 2: cardType is no whole number"},
      {R"({"format":"onlinereg-dump","version":1,"users":[{"ip":"10.0.0.1","customerName":"\u4e2d","cardType":1,"cardNo":"C","loginTimeEpoch":5}]})",
       "customerName holds a character the code page lacks"},
  };
  for (const auto& [text, words] : bad) {
    WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    ToolRun run = RunTool({"load", file});
    EXPECT_EQ(run.status, 1) << text;
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
  }
  EXPECT_EQ(RunJson({"list"}), json::array()) << "nobody was registered";
  std::filesystem::remove(file);
}

class BackupTest : public ToolTest {
 protected:
  void SetUp() override {
    directory_ = SystemDirectory() + "/onlinereg-backup";
    std::filesystem::remove_all(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string directory_;
};

TEST_F(BackupTest, BackupCopiesEveryFileAndChecksTheCopy) {
  WriteTable(UsersTable());
  ASSERT_EQ(RunTool({"register", "--ip", "10.0.0.71", "--name", "Uma", "--type", "2", "--card", "C71"}).status, 0);
  ToolRun run = RunTool({"backup", directory_, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  json result = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  EXPECT_EQ(result["problems"], json::array());
  EXPECT_GE(result["copied"].size(), 4u) << result;
  for (const char* name : {"paramset_service.sys", "service_map.sys", "HostName_map.sys"}) {
    EXPECT_EQ(filebytes::Read(directory_ + "/" + name), filebytes::Read(filebytes::SystemFile(name))) << name;
  }
  EXPECT_EQ(RunTool({"check", "--system-dir", directory_, "--log-dir", directory_ + "/RLog"}).out, "ok\n");

  ToolRun text = RunTool({"backup", directory_ + "-2"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("check of the copy:\nok\n"), std::string::npos) << text.out;
  std::filesystem::remove_all(directory_ + "-2");

  ToolRun again = RunTool({"backup", directory_});
  EXPECT_EQ(again.status, 3);
  EXPECT_NE(again.err.find("holds a backup already"), std::string::npos) << again.err;
}

TEST_F(BackupTest, BackupWaitsForEachFilesLockAndSaysWhichIsBusy) {
  WriteTable(UsersTable());
  HANDLE held = CreateMutexA(nullptr, TRUE, "_QEL_TOLVAN_MUTEX");
  ASSERT_NE(held, nullptr);
  ToolRun run = RunTool({"backup", directory_, "--wait", "100"});
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("busy: another process holds _QEL_TOLVAN_MUTEX"), std::string::npos) << run.err;
}

TEST_F(BackupTest, RestoreRefusesFilesAProcessIsUsing) {
  WriteTable(UsersTable());
  ASSERT_EQ(RunTool({"list"}).status, 0);  // a client's load makes the maps
  ASSERT_EQ(RunTool({"backup", directory_}).status, 0);
  HMODULE library = LoadLibraryA("onlinereg.dll");
  ASSERT_NE(library, nullptr);
  std::vector<uint8_t> before = filebytes::Read(filebytes::SystemFile(onlinetable::kFileName));
  ToolRun run = RunTool({"restore", directory_});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("a process is using the files"), std::string::npos) << run.err;
  EXPECT_EQ(filebytes::Read(filebytes::SystemFile(onlinetable::kFileName)), before);
  FreeLibrary(library);
}

// A log directory of the test's own, named by the registry value.
class LogToolTest : public ToolTest {
 protected:
  void SetUp() override {
    directory_ = SystemDirectory() + "/onlinereg-tool-log";
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    logpath::Set(directory_);
  }
  void TearDown() override {
    logpath::Clear({});
    std::filesystem::remove_all(directory_);
  }
  static std::string TodaysName() {
    time_t now = time(nullptr);
    char name[32];
    strftime(name, sizeof name, "u%Y%m%d.rhg", localtime(&now));
    return name;
  }
  int32_t ReadOffset(const std::string& name) {
    std::vector<uint8_t> bytes = filebytes::Read(directory_ + "/" + name);
    ClientRegFileHead head = {};
    if (bytes.size() >= sizeof head) memcpy(&head, bytes.data(), sizeof head);
    return head.readOffset;
  }

  std::string directory_;
};

// The record enciphered by another program, then record 2 of the tests' log.
std::vector<uint8_t> FixtureLog() {
  std::vector<uint8_t> file = logimage::Header();
  file.resize(file.size() + sizeof logimage::kFixtureCipher);
  memcpy(file.data() + clientreglog::kHeadSize, logimage::kFixtureCipher, sizeof logimage::kFixtureCipher);
  logimage::AppendItem(file, logimage::NumberedItem(2));
  return file;
}

TEST_F(LogToolTest, ShowDeciphersADaysLogInFull) {
  WriteFileBytes(directory_ + "/u20100315.rhg", FixtureLog());
  std::string written = LocalTime(logimage::kFixtureTime);
  json rows = RunJson({"log", "show", "--day", "2010-03-15"});
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0], json({{"record", 1}, {"ip", "10.0.0.1"}, {"hostName", "pc-01"}, {"customerName", "Ann Lee"},
                           {"cardType", 3}, {"cardNo", "CARD-A"}, {"logTime", IsoTime(logimage::kFixtureTime)},
                           {"logTimeEpoch", logimage::kFixtureTime}, {"event", "registration"}, {"icNo", "IC-A"},
                           {"extFlag", 7}}));
  EXPECT_EQ(rows[1]["record"], 2);
  EXPECT_EQ(rows[1]["ip"], "2.0.0.10") << "the tests' records keep the address's bytes reversed";
  EXPECT_EQ(rows[1]["customerName"], "user-2");
  EXPECT_EQ(rows[1]["event"], "removal");

  ToolRun text = RunTool({"log", "show", "--day", "2010-03-15"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Lines(text.out).at(0),
            "record  ip        hostName  customerName  cardType  cardNo  logTime              event         icNo  extFlag");
  EXPECT_EQ(Lines(text.out).at(1), "     1  10.0.0.1  pc-01     Ann Lee              3  CARD-A  " + written +
                                       "  registration  IC-A        7");
}

TEST_F(LogToolTest, ShowReadsACopiedFileAnywhere) {
  std::string copy = SystemDirectory() + "/onlinereg-tool-log/copied.rhg";
  WriteFileBytes(copy, FixtureLog());
  ToolRun csv = RunTool({"log", "show", "--file", copy, "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(Lines(csv.out).size(), 3u) << csv.out;
  EXPECT_EQ(Lines(csv.out)[0], "record,ip,hostName,customerName,cardType,cardNo,logTime,event,icNo,extFlag");
  EXPECT_EQ(Lines(csv.out)[1].rfind("1,10.0.0.1,pc-01,Ann Lee,3,CARD-A,", 0), 0u) << csv.out;

  std::vector<uint8_t> other = FixtureLog();
  other[0] = 'Q';
  WriteFileBytes(copy, other);
  ToolRun refused = RunTool({"log", "show", "--file", copy});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is no readable registration log"), std::string::npos) << refused.err;
}

TEST_F(LogToolTest, TodaysLogHoldsWhatTheToolRegisteredAndRemoved) {
  WriteTable(tableimage::NewTable());
  ASSERT_EQ(RunTool({"register", "--ip", "10.0.0.41", "--host", "pc-41", "--name", "Jo", "--type", "4", "--card",
                     "C41", "--ic", "IC-41", "--ext-flag", "9"})
                .status,
            0);
  ASSERT_EQ(RunTool({"remove", "--ip", "10.0.0.41"}).status, 0);
  json rows = RunJson({"log", "show"});
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0]["ip"], "10.0.0.41");
  EXPECT_EQ(rows[0]["icNo"], "IC-41");
  EXPECT_EQ(rows[0]["extFlag"], 9);
  EXPECT_EQ(rows[0]["event"], "registration");
  EXPECT_EQ(rows[1]["event"], "removal");
}

TEST_F(LogToolTest, FollowConsumesTheQueueAndResetSkipsWhatWaits) {
  std::string today = TodaysName();
  WriteFileBytes(directory_ + "/" + today, logimage::LogFile(3));
  json taken = RunJson({"log", "follow", "--drain"});
  ASSERT_EQ(taken.size(), 3u) << taken;
  EXPECT_EQ(taken[0], json({{"ip", "1.0.0.10"}, {"hostName", "pc"}, {"customerName", "user-1"}, {"cardType", 2},
                            {"cardNo", "CARD"}, {"logTime", IsoTime(1001)}, {"logTimeEpoch", 1001}, {"event", "registration"}}))
      << "the queue hands out the short form";
  EXPECT_EQ(taken[2]["customerName"], "user-3");
  EXPECT_EQ(ReadOffset(today), 550);
  EXPECT_EQ(RunJson({"log", "follow", "--drain"}), json::array()) << "each record is taken once";

  WriteFileBytes(directory_ + "/" + today, logimage::LogFile(4, 250));
  ToolRun lines = RunTool({"log", "follow", "--max", "2", "--interval", "10", "--json"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  ASSERT_EQ(Lines(lines.out).size(), 2u) << lines.out;
  EXPECT_EQ(json::parse(Lines(lines.out)[0])["customerName"], "user-2");
  EXPECT_EQ(json::parse(Lines(lines.out)[1])["customerName"], "user-3");

  ToolRun reset = RunTool({"log", "reset"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(ReadOffset(today), 100 + 4 * 150);
  ToolRun text = RunTool({"log", "follow", "--drain"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(Lines(text.out).size(), 1u) << "nothing waits after a reset: " << text.out;
}

TEST_F(LogToolTest, LogCommandsSayWhenThereIsNoLogToRead) {
  ToolRun missing = RunTool({"log", "show", "--day", "1999-01-02"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("no readable log of 1999-01-02"), std::string::npos) << missing.err;
  ToolRun today = RunTool({"log", "show"});
  EXPECT_EQ(today.status, 1);
  EXPECT_NE(today.err.find("no readable log of today"), std::string::npos) << today.err;
  ToolRun file = RunTool({"log", "show", "--file", directory_ + "/no-such-log.rhg"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("is no readable registration log"), std::string::npos) << file.err;
  ToolRun reset = RunTool({"log", "reset"});
  EXPECT_EQ(reset.status, 1);
  EXPECT_NE(reset.err.find("today's log cannot be read"), std::string::npos) << reset.err;
}

TEST_F(LogToolTest, StatAndCheckFindTheLogWhereTheRegistryPutsIt) {
  WriteTable(tableimage::NewTable());
  ASSERT_EQ(RunTool({"register", "--ip", "10.0.0.51", "--name", "Kim", "--type", "4", "--card", "C51"}).status, 0);
  json stat = RunJson({"stat"});
  EXPECT_EQ(stat["log"]["size"], 250);
  EXPECT_EQ(stat["log"]["records"], 1);
  EXPECT_EQ(stat["log"]["readOffset"], 0);
  EXPECT_NE(stat["log"]["path"].get<std::string>().find("onlinereg-tool-log"), std::string::npos) << stat;

  std::vector<uint8_t> broken = logimage::LogFile(1);
  broken.resize(broken.size() - 10);
  WriteFileBytes(directory_ + "/u20100316.rhg", broken);
  ToolRun check = RunTool({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("u20100316.rhg: ends in a partial record: 140 bytes after record 0\n"), std::string::npos)
      << check.out;
}

// ---- stat and check: the raw files, in a folder of copies -------------------------

// A sound set of files: the table with its users, an event queue with two
// events unread, a host-name map with one name, and a day's log of two
// records whose queue has taken the first.
struct FileSet {
  std::vector<uint8_t> table = UsersTable();
  std::vector<uint8_t> events = std::vector<uint8_t>(167141, 0);
  std::vector<uint8_t> hosts = std::vector<uint8_t>(35129, 0);
  std::vector<uint8_t> log = std::vector<uint8_t>(100 + 2 * 150, 0x5a);

  FileSet() {
    int32_t registCount = 12;
    memcpy(table.data(), &registCount, sizeof registCount);
    memcpy(table.data() + offsetof(OnlineTableHeader, versionTag), "Ver1.0 qel", 10);
    Put(events, offsetof(ServiceMapHeader, writePos), 7);
    Put(events, offsetof(ServiceMapHeader, readPos), 5);
    Put(events, offsetof(ServiceMapHeader, createMark), 1);
    Put(hosts, offsetof(HostNameHeader, nextPos), 1);
    Put(hosts, offsetof(HostNameHeader, createMark), 1);
    memcpy(hosts.data() + sizeof(HostNameHeader), "10.0.0.1", 8);
    memcpy(hosts.data() + sizeof(HostNameHeader) + offsetof(HostNameRecord, hostName), "desk", 4);
    std::fill(log.begin(), log.begin() + 100, 0);
    memcpy(log.data(), "quandrelt network technology(@copyright)", 40);
    Put(log, 50, 250);
  }
  static void Put(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
    memcpy(bytes.data() + offset, &value, sizeof value);
  }
};

constexpr char kLogName[] = "u20240305.rhg";

class RawFilesTest : public ToolTest {
 protected:
  void SetUp() override {
    directory_ = SystemDirectory() + "/onlinereg-tool-copy";
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_ + "/RLog");
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  void Write(const FileSet& files) {
    WriteFileBytes(directory_ + "/paramset_service.sys", files.table);
    WriteFileBytes(directory_ + "/service_map.sys", files.events);
    WriteFileBytes(directory_ + "/HostName_map.sys", files.hosts);
    WriteFileBytes(directory_ + "/RLog/" + kLogName, files.log);
  }
  ToolRun Run(const std::string& command, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {command, "--system-dir", directory_, "--log-dir", directory_ + "/RLog"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }

  std::string directory_;
};

TEST_F(RawFilesTest, CheckSaysOkOfSoundFiles) {
  Write(FileSet());
  ToolRun text = Run("check");
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_EQ(text.out, "ok\n");
  EXPECT_EQ(text.err, "");
  ToolRun json_run = Run("check", {"--json"});
  EXPECT_EQ(json_run.status, 0);
  EXPECT_EQ(json::parse(json_run.out), json::array());
}

TEST_F(RawFilesTest, CheckChangesNoFile) {
  FileSet files;
  files.table.resize(60000);
  files.events.resize(1000);
  Write(files);
  EXPECT_EQ(Run("check").status, 1);
  EXPECT_EQ(std::filesystem::file_size(directory_ + "/paramset_service.sys"), 60000u);
  EXPECT_EQ(std::filesystem::file_size(directory_ + "/service_map.sys"), 1000u);
}

struct Damage {
  const char* name;
  std::function<void(FileSet&)> apply;
  const char* report;  // the one line check prints
};

void Fill(std::vector<uint8_t>& bytes, size_t offset, size_t count, char c) {
  std::fill(bytes.begin() + offset, bytes.begin() + offset + count, static_cast<uint8_t>(c));
}

size_t SlotField(int position, size_t offset) { return onlinetable::kHeaderSize + position * onlinetable::kSlotSize + offset; }

const Damage kDamages[] = {
    {"table cut short", [](FileSet& f) { f.table.resize(479800); },
     "paramset_service.sys: size 479800 bytes, the layout has 480000: 2398 whole slot positions where capacity 2398 "
     "needs 2399"},
    {"table of a legacy size", [](FileSet& f) { f.table.resize(120000); },
     "paramset_service.sys: size 120000 bytes, a legacy size: capacity 598, the next load enlarges it to 480000"},
    {"no end marker",
     [](FileSet& f) {
       for (int position = 4; position < onlinetable::kSlotPositions; ++position) tableimage::PutStatus(f.table, position, '%');
     },
     "paramset_service.sys: no free slot ('#') ends the slots: the next count or walk empties positions 0..599"},
    {"one ip in two used slots",
     [](FileSet& f) { memcpy(f.table.data() + SlotField(3, offsetof(OnlineSlot, ip)), "192.168.0.1", 12); },
     "paramset_service.sys: ip '192.168.0.1' is used by slots 1, 3"},
    {"ip without its end", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, ip)), 23, '7'); },
     "paramset_service.sys: slot 1: ip is not terminated within its 23 bytes"},
    {"ip too long", [](FileSet& f) { Fill(f.table, SlotField(3, offsetof(OnlineSlot, ip)), 20, '8'); },
     "paramset_service.sys: slot 3: ip has 20 characters, at most 18 are kept"},
    {"hostName without its end", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, hostName)), 11, 'h'); },
     "paramset_service.sys: slot 1: hostName is not terminated within its 11 bytes"},
    {"customerName without its end",
     [](FileSet& f) { Fill(f.table, SlotField(3, offsetof(OnlineSlot, customerName)), 31, 'n'); },
     "paramset_service.sys: slot 3: customerName is not terminated within its 31 bytes"},
    {"empty customerName", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, customerName)), 31, 0); },
     "paramset_service.sys: slot 1: customerName is empty"},
    {"cardType 0", [](FileSet& f) { FileSet::Put(f.table, SlotField(1, offsetof(OnlineSlot, cardType)), 0); },
     "paramset_service.sys: slot 1: cardType 0 lies outside 1..100"},
    {"cardType 101", [](FileSet& f) { FileSet::Put(f.table, SlotField(3, offsetof(OnlineSlot, cardType)), 101); },
     "paramset_service.sys: slot 3: cardType 101 lies outside 1..100"},
    {"empty cardNo", [](FileSet& f) { Fill(f.table, SlotField(3, offsetof(OnlineSlot, cardNo)), 30, 0); },
     "paramset_service.sys: slot 3: cardNo is empty"},
    {"cardNo too long", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, cardNo)), 25, 'c'); },
     "paramset_service.sys: slot 1: cardNo has 25 characters, at most 18 are kept"},
    {"icNo without its end", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, icNo)), 19, 'i'); },
     "paramset_service.sys: slot 1: icNo is not terminated within its 19 bytes"},
    {"extCode without its end", [](FileSet& f) { Fill(f.table, SlotField(1, offsetof(OnlineSlot, extCode)), 8, 'e'); },
     "paramset_service.sys: slot 1: extCode is not terminated within its 8 bytes"},
    {"extText without its end", [](FileSet& f) { Fill(f.table, SlotField(3, offsetof(OnlineSlot, extText)), 31, 't'); },
     "paramset_service.sys: slot 3: extText is not terminated within its 31 bytes"},
    {"event queue cut short", [](FileSet& f) { f.events.resize(167140); },
     "service_map.sys: size 167140 bytes, the layout has 167141"},
    {"writePos out of range", [](FileSet& f) { FileSet::Put(f.events, 0, 1000); },
     "service_map.sys: writePos 1000 lies outside the records 0..999"},
    {"readPos out of range", [](FileSet& f) { FileSet::Put(f.events, 4, -1); },
     "service_map.sys: readPos -1 lies outside the records 0..999"},
    {"host-name map too long", [](FileSet& f) { f.hosts.resize(35200); },
     "HostName_map.sys: size 35200 bytes, the layout has 35129"},
    {"nextPos out of range", [](FileSet& f) { FileSet::Put(f.hosts, 0, 4000); },
     "HostName_map.sys: nextPos 4000 lies outside the records 0..999"},
    {"host name without its end",
     [](FileSet& f) { Fill(f.hosts, sizeof(HostNameHeader) + offsetof(HostNameRecord, hostName), 16, 'n'); },
     "HostName_map.sys: record 0: hostName is not terminated within its 16 bytes: lookups give its first 15 "
     "characters"},
    {"log shorter than its header", [](FileSet& f) { f.log.resize(60); },
     "u20240305.rhg: short: 60 bytes, less than the 100-byte header"},
    {"log of another signature", [](FileSet& f) { f.log[0] = 'Q'; }, "u20240305.rhg: carries another signature"},
    {"log ending in a partial record", [](FileSet& f) { f.log.resize(f.log.size() + 60, 0x11); },
     "u20240305.rhg: ends in a partial record: 60 bytes after record 2"},
    {"readOffset past the end", [](FileSet& f) { FileSet::Put(f.log, 50, 550); },
     "u20240305.rhg: readOffset 550 lies outside the file's 400 bytes"},
    {"readOffset inside the header", [](FileSet& f) { FileSet::Put(f.log, 50, 40); },
     "u20240305.rhg: readOffset 40 lies outside the file's 400 bytes"},
    {"readOffset inside a record", [](FileSet& f) { FileSet::Put(f.log, 50, 180); },
     "u20240305.rhg: readOffset 180 is not the start of a record"},
};

// What a script reads of each damage: a stable code, where it lies, and
// what the library does with it.
struct Placed {
  const char* code;
  const char* action;
  int slot;
  int64_t offset;
};

const std::map<std::string, Placed> kPlaces = {
    {"table cut short", {"table-size", "use as it is", -1, 479800}},
    {"table of a legacy size", {"table-legacy-size", "repair", -1, 120000}},
    {"no end marker", {"table-no-end-marker", "repair", -1, 200}},
    {"one ip in two used slots", {"slot-duplicate-ip", "use as it is", 3, 801}},
    {"ip without its end", {"slot-text-unterminated", "use as it is", 1, 401}},
    {"ip too long", {"slot-text-too-long", "use as it is", 3, 801}},
    {"hostName without its end", {"slot-text-unterminated", "use as it is", 1, 424}},
    {"customerName without its end", {"slot-text-unterminated", "use as it is", 3, 835}},
    {"empty customerName", {"slot-text-empty", "use as it is", 1, 435}},
    {"cardType 0", {"slot-card-type", "use as it is", 1, 466}},
    {"cardType 101", {"slot-card-type", "use as it is", 3, 866}},
    {"empty cardNo", {"slot-text-empty", "use as it is", 3, 870}},
    {"cardNo too long", {"slot-text-too-long", "use as it is", 1, 470}},
    {"icNo without its end", {"slot-text-unterminated", "use as it is", 1, 510}},
    {"extCode without its end", {"slot-text-unterminated", "use as it is", 1, 530}},
    {"extText without its end", {"slot-text-unterminated", "use as it is", 3, 938}},
    {"event queue cut short", {"map-size", "repair", -1, 167140}},
    {"writePos out of range", {"map-position", "repair", -1, 0}},
    {"readPos out of range", {"map-position", "repair", -1, 4}},
    {"host-name map too long", {"map-size", "use as it is", -1, 35200}},
    {"nextPos out of range", {"map-position", "repair", -1, 0}},
    {"host name without its end", {"host-name-unterminated", "use as it is", -1, 147}},
    {"log shorter than its header", {"log-short", "refuse to read", -1, 60}},
    {"log of another signature", {"log-signature", "refuse to read", -1, 0}},
    {"log ending in a partial record", {"log-partial-record", "repair", -1, 400}},
    {"readOffset past the end", {"log-read-offset", "use as it is", -1, 50}},
    {"readOffset inside the header", {"log-read-offset", "use as it is", -1, 50}},
    {"readOffset inside a record", {"log-read-offset", "use as it is", -1, 50}},
};

TEST_F(RawFilesTest, CheckReportsEachDamageAndNothingElse) {
  for (const Damage& damage : kDamages) {
    FileSet files;
    damage.apply(files);
    Write(files);
    ToolRun text = Run("check");
    EXPECT_EQ(text.status, 1) << damage.name;
    EXPECT_EQ(text.out, std::string(damage.report) + "\n") << damage.name;
    EXPECT_EQ(text.err, "") << damage.name;
    ToolRun json_run = Run("check", {"--json"});
    json problems = json::parse(json_run.out, nullptr, false);
    ASSERT_TRUE(problems.is_array()) << damage.name << json_run.out;
    ASSERT_EQ(problems.size(), 1u) << damage.name;
    EXPECT_EQ(problems[0]["file"].get<std::string>() + ": " + problems[0]["problem"].get<std::string>(), damage.report);
    const Placed& placed = kPlaces.at(damage.name);
    EXPECT_EQ(problems[0]["code"], placed.code) << damage.name;
    EXPECT_EQ(problems[0]["action"], placed.action) << damage.name;
    EXPECT_EQ(problems[0]["slot"], placed.slot < 0 ? json() : json(placed.slot)) << damage.name;
    EXPECT_EQ(problems[0]["offset"], json(placed.offset)) << damage.name;
  }
}

TEST_F(RawFilesTest, CheckReportsMissingFilesAndEveryDamageAtOnce) {
  FileSet files;
  files.table[SlotField(1, offsetof(OnlineSlot, cardType))] = 0;
  files.log.resize(430, 0);
  Write(files);
  std::filesystem::remove(directory_ + "/service_map.sys");
  ToolRun run = Run("check", {"--csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "file,problem,code,slot,offset,action\n"
            "paramset_service.sys,slot 1: cardType 0 lies outside 1..100,slot-card-type,1,466,use as it is\n"
            "service_map.sys,missing or unreadable,missing,,,create\n"
            "u20240305.rhg,ends in a partial record: 30 bytes after record 2,log-partial-record,,400,repair\n");
}

TEST_F(RawFilesTest, StatGivesTheFiguresOfEachFile) {
  Write(FileSet());
  json stat = json::parse(Run("stat", {"--json"}).out, nullptr, false);
  ASSERT_TRUE(stat.is_object());
  const json& table = stat["table"];
  EXPECT_EQ(table["size"], 480000);
  EXPECT_EQ(table["capacity"], 2398);
  EXPECT_EQ(table["slotPositions"], 2399);
  EXPECT_EQ(table["used"], 2);
  EXPECT_EQ(table["deleted"], 1);
  EXPECT_EQ(table["free"], 2395);
  EXPECT_EQ(table["other"], 1) << "position 0 of a new file";
  EXPECT_EQ(table["online"], 2);
  EXPECT_EQ(table["scanEnd"], 4);
  EXPECT_EQ(table["highestUsed"], 3);
  EXPECT_EQ(table["registCount"], 12);
  EXPECT_EQ(table["versionTag"], "Ver1.0 qel");
  EXPECT_EQ(stat["events"]["size"], 167141);
  EXPECT_EQ(stat["events"]["writePos"], 7);
  EXPECT_EQ(stat["events"]["readPos"], 5);
  EXPECT_EQ(stat["events"]["unread"], 2);
  EXPECT_EQ(stat["hostNames"]["nextPos"], 1);
  EXPECT_EQ(stat["hostNames"]["inUse"], 1);
  EXPECT_TRUE(stat["log"].contains("directory"));
  EXPECT_NE(stat["log"]["path"].get<std::string>().find(".rhg"), std::string::npos);

  ToolRun text = Run("stat");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("table:\n  path: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  registCount:   12\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("events:\n"), std::string::npos);
  EXPECT_NE(text.out.find("  unread:   2\n"), std::string::npos) << text.out;
}

TEST_F(RawFilesTest, StatOfAFolderWithoutFilesGivesNoSizes) {
  ToolRun run = Run("stat", {"--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  json stat = json::parse(run.out);
  EXPECT_TRUE(stat["table"]["size"].is_null());
  EXPECT_FALSE(stat["table"].contains("used"));
  EXPECT_TRUE(stat["log"]["size"].is_null());
}

}  // namespace
