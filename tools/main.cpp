// onlinereg: the operator's tool. It shows and repairs what the library
// keeps: who is online, the waiting events, the host names, the day's
// enciphered log, and whether the shared files are sound. Everything but
// `stat`, `check` and the few figures no export tells goes through the
// library's exports, loaded as any client loads them.

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "backup.h"
#include "client.h"
#include "diagnose.h"
#include "files.h"
#include "inspect.h"
#include "clientregfile.h"
#include "output.h"
#include "tool_platform.h"

namespace {

using output::Format;
using output::Json;

// Exit statuses besides 0.
constexpr int kNegative = 1;     // nothing found, problems found, a refused change
constexpr int kUsage = 2;        // a command line the tool cannot use
constexpr int kUnavailable = 3;  // the library or a file cannot be had

constexpr char kToolName[] = "onlinereg";

struct ToolError {
  int status;
  std::string message;
};

[[noreturn]] void Fail(int status, std::string message) { throw ToolError{status, std::move(message)}; }

// ---- Times -------------------------------------------------------------------------

// JSON gives every time as ISO 8601 with its zone offset, and the epoch
// value beside it; people read local time.
bool g_isoTimes = false;

int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::string IsoTime(int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  struct tm* local = localtime(&value);
  if (local == nullptr) return std::to_string(seconds);
  int64_t asUtc = DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
                  local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  int64_t offset = asUtc - seconds;
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local->tm_year + 1900, local->tm_mon + 1,
                     local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

std::string LocalTime(int32_t seconds);

// A time under `key`, and in JSON its epoch value under key + "Epoch"; a
// time that is not there (null) stays null in both.
void PutTime(Json& row, const std::string& key, const Json& seconds) {
  if (seconds.is_null()) {
    row[key] = Json();
    if (g_isoTimes) row[key + "Epoch"] = Json();
  } else if (g_isoTimes) {
    row[key] = IsoTime(seconds.get<int64_t>());
    row[key + "Epoch"] = seconds;
  } else {
    row[key] = LocalTime(seconds.get<int32_t>());
  }
}

std::string LocalTime(int32_t seconds) {
  time_t value = seconds;
  struct tm* local = localtime(&value);
  if (local == nullptr) return std::to_string(seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                     local->tm_hour, local->tm_min, local->tm_sec);
}

// A local date (and time of day) as seconds since 1970, or -1 when the text
// is no such date. Without a time of day the date's noon is taken, which no
// change of clocks moves to another day.
int64_t ParseLocal(const std::string& text, bool withTime) {
  struct tm fields = {};
  char tail = 0;
  int matched = withTime ? sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon,
                                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &tail)
                         : sscanf(text.c_str(), "%4d-%2d-%2d%c", &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &tail);
  if (matched != (withTime ? 6 : 3)) return -1;
  if (!withTime) fields.tm_hour = 12;
  struct tm wanted = fields;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = -1;
  time_t value = mktime(&fields);
  bool same = value != static_cast<time_t>(-1) && fields.tm_year + 1900 == wanted.tm_year &&
              fields.tm_mon + 1 == wanted.tm_mon && fields.tm_mday == wanted.tm_mday;
  return same && value >= 0 && value <= INT32_MAX ? static_cast<int64_t>(value) : -1;
}

// A time argument: seconds since 1970 or a local "YYYY-MM-DD HH:MM:SS".
int32_t ParseTimeOption(const std::string& option, const std::string& text) {
  if (text.empty()) return 0;
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 10) {
    int64_t seconds = std::stoll(text);
    if (seconds <= INT32_MAX) return static_cast<int32_t>(seconds);
  }
  int64_t seconds = ParseLocal(text, true);
  if (seconds < 0) Fail(kUsage, fmt::format("{}: '{}' is neither seconds since 1970 nor a local YYYY-MM-DD HH:MM:SS", option, text));
  return static_cast<int32_t>(seconds);
}

// ---- Records -----------------------------------------------------------------------

Json UserRow(const OnlineInfo& user) {
  Json row;
  row["ip"] = files::ShownText(user.ip);
  row["hostName"] = files::ShownText(user.hostName);
  row["customerName"] = files::ShownText(user.customerName);
  row["cardType"] = int32_t{user.cardType};
  row["cardNo"] = files::ShownText(user.cardNo);
  PutTime(row, "loginTime", Json(int32_t{user.loginTime}));
  row["icNo"] = files::ShownText(user.icNo);
  row["extFlag"] = user.extFlag;
  row["extCode"] = files::ShownText(user.extCode);
  row["extText"] = files::ShownText(user.extText);
  return row;
}

const std::vector<std::string> kUserColumns = {"ip",   "hostName", "customerName", "cardType", "cardNo",
                                               "loginTime", "icNo", "extFlag", "extCode", "extText"};

std::vector<std::string> Columns(std::vector<std::string> head, const std::vector<std::string>& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

Json EventRow(const HostMachInfo& event) {
  Json row;
  row["event"] = event.online ? "registration" : "removal";
  row.update(UserRow(event.user));
  PutTime(row, "logoutTime", event.offlineTime != 0 ? Json(int32_t{event.offlineTime}) : Json());
  return row;
}

const std::vector<std::string> kEventColumns = Columns({"event"}, Columns(kUserColumns, {"logoutTime"}));
const std::vector<size_t> kEventWidths = {12, 18, 10, 30, 8, 18, 19, 18, 7, 7, 30, 19};

// The short form (up to `online`) or the whole record.
Json LogRow(int32_t number, const ClientRegItem& item, bool whole) {
  Json row;
  if (number > 0) row["record"] = number;
  // Network byte order: the first octet is the first byte.
  uint8_t octets[4];
  memcpy(octets, &item.ipAddress, sizeof octets);
  row["ip"] = fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
  row["hostName"] = files::ShownText(item.hostName);
  row["customerName"] = files::ShownText(item.customerName);
  row["cardType"] = int32_t{item.cardType};
  row["cardNo"] = files::ShownText(item.cardNo);
  PutTime(row, "logTime", Json(int32_t{item.logTime}));
  row["event"] = item.online ? "registration" : "removal";
  if (whole) {
    row["icNo"] = files::ShownText(item.icNo);
    row["extFlag"] = item.extFlag;
  }
  return row;
}

const std::vector<std::string> kShortLogColumns = {"ip",     "hostName", "customerName", "cardType",
                                                   "cardNo", "logTime",  "event"};
const std::vector<size_t> kShortLogWidths = {15, 29, 29, 8, 29, 19, 12};

// ---- The command line's shared parts -----------------------------------------------

struct Context {
  Format format = Format::kText;
  bool json = false;
  bool csv = false;
  files::Locations given;
  Library library;
  bool loaded = false;
  int waitMs = 5000;
  bool creates = false;  // only a command told to create may make new folders

  // The library's own folders, which must be there unless the command creates.
  void RequireFolders() {
    if (creates) return;
    std::string missing = toolplatform::MissingFolder();
    if (!missing.empty()) Fail(kUnavailable, missing);
  }

  Library& Lib() {
    if (!loaded) {
      RequireFolders();
      // The library waits a few seconds for a file another process is busy
      // with; the operator may choose to wait longer, and is told which.
      files::Locations where = files::Resolve({});
      std::string busy = diagnose::WaitForBusyFiles(where, static_cast<DWORD>(waitMs));
      if (!busy.empty()) Fail(kUnavailable, busy);
      DWORD loadError = 0;
      std::string error;
      if (!library.Load(&loadError, &error)) {
        Fail(kUnavailable, loadError != 0 ? diagnose::WhyNotLoaded(where, loadError) : error);
      }
      loaded = true;
    }
    return library;
  }
  files::Locations Where() {
    if (given.systemDirectory.empty()) RequireFolders();
    for (const std::string* folder : {&given.systemDirectory, &given.logDirectory}) {
      if (!folder->empty() && !toolplatform::IsFolder(*folder)) {
        Fail(kUnavailable, fmt::format("the folder {} does not exist", files::Shown(*folder)));
      }
    }
    return files::Resolve(given);
  }
};

void AddFormats(CLI::App* command, Context& context, bool rows) {
  CLI::Option* json = command->add_flag("--json", context.json, "Print JSON, for scripts");
  if (rows) command->add_flag("--csv", context.csv, "Print CSV, one line per row, for scripts")->excludes(json);
}

void AddLocations(CLI::App* command, Context& context) {
  command->add_option("--system-dir", context.given.systemDirectory,
                      "Read the table and side maps from DIR (a copy) instead of the system directory")
      ->type_name("DIR");
  command->add_option("--log-dir", context.given.logDirectory, "Read the log files from DIR instead of the log directory")
      ->type_name("DIR");
}

// Polling until interrupted, or until `max` rows came.
struct Polling {
  int intervalMs = 1000;
  int max = 0;
  void AddOptions(CLI::App* command) {
    command->add_option("--interval", intervalMs, "Milliseconds between polls (default 1000)")->check(CLI::Range(1, 3600000));
    command->add_option("--max", max, "Stop after N records (default: never)")->check(CLI::NonNegativeNumber);
  }
  bool Done(int taken) const { return max > 0 && taken >= max; }
  void Wait() const { std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs)); }
};

// What a command's `take` says of one attempt.
enum class Taken { kRow, kNone, kStop };

// Prints rows as the command takes them: all at once, or as they come.
// A take that has to stop still has its row printed, since taking it
// consumed it.
template <class Take>
bool PrintTaken(Context& context, const std::vector<std::string>& columns, const std::vector<size_t>& widths,
                bool follow, const Polling& polling, Take take) {
  Taken taken = Taken::kRow;
  if (!follow) {
    Json rows = Json::array();
    for (Json row; taken == Taken::kRow && !polling.Done(static_cast<int>(rows.size()));) {
      taken = take(&row);
      if (taken != Taken::kNone) rows.push_back(row);
    }
    output::PrintRows(columns, rows, context.format);
    return taken != Taken::kStop;
  }
  output::RowStream stream(columns, widths, context.format);
  for (int count = 0; taken != Taken::kStop && !polling.Done(count);) {
    Json row;
    taken = take(&row);
    if (taken == Taken::kNone) {
      polling.Wait();
    } else {
      stream.Add(row);
      ++count;
    }
  }
  return taken != Taken::kStop;
}

// A result code, explained; 0 is success.
int PrintResult(Context& context, const char* command, int32_t code, const std::string& meaning) {
  if (context.format == Format::kJson) {
    Json result;
    result["result"] = code;
    result["meaning"] = meaning;
    output::PrintObject(result, Format::kJson);
    if (code != 0) fmt::print(stderr, "{}: {}: result {}: {}\n", kToolName, command, code, meaning);
  } else if (code == 0) {
    fmt::print("{}\n", meaning);
  } else {
    fmt::print(stderr, "{}: {}: result {}: {}\n", kToolName, command, code, meaning);
  }
  return code == 0 ? 0 : kNegative;
}

// ---- Users ---------------------------------------------------------------------------

int List(Context& context) {
  Library& lib = context.Lib();
  Json rows = Json::array();
  // The library fills a text up to its limit and leaves the field's last
  // byte as it found it: every record starts cleared.
  OnlineInfo user = {};
  for (int32_t pos = lib.GetFirstOnlineInfoPos(); pos != 0 && lib.GetNextOnlineInfo_s(&pos, &user); user = {}) {
    // The walk's position is one past the next slot to look at.
    Json row;
    row["slot"] = pos == 0 ? Json() : Json(pos - 2);
    row.update(UserRow(user));
    rows.push_back(row);
  }
  output::PrintRows(Columns({"slot"}, kUserColumns), rows, context.format);
  return 0;
}

struct FindKeys {
  std::string ip, host, card, name, ic;
  int type = 0;
};

int Find(Context& context, const FindKeys& keys, const std::vector<CLI::Option*>& given) {
  int count = 0;
  for (CLI::Option* option : given) count += option->count() > 0;
  if (count != 1) Fail(kUsage, "find: give exactly one of --ip, --host, --card, --name, --ic");
  Library& lib = context.Lib();
  OnlineInfo user = {};
  auto key = [](const std::string& text) { return toolplatform::StoredArgument(text); };
  bool found = given[0]->count()   ? lib.FindInfoByIP_s(key(keys.ip).c_str(), &user)
               : given[1]->count() ? lib.FindInfoByHostName_s(key(keys.host).c_str(), &user)
               : given[2]->count() ? lib.FindInfoByCustomer_s(keys.type, key(keys.card).c_str(), &user)
               : given[3]->count() ? lib.FindInfoByCustomerName_s(key(keys.name).c_str(), &user)
                                   : lib.FindInfoByICNo_s(key(keys.ic).c_str(), &user);
  Json rows = Json::array();
  if (found) rows.push_back(UserRow(user));
  // Scripts get their empty list; a person, a header over nothing, is told in words instead.
  if (found || context.format != Format::kText) output::PrintRows(kUserColumns, rows, context.format);
  if (!found) fmt::print(stderr, "{}: find: nobody is registered under that key\n", kToolName);
  return found ? 0 : kNegative;
}

struct Registration {
  std::string ip, host, name, card, loginTime;
  std::string ic, extCode, extText;
  int type = 0, extFlag = 0, limitUse = 0;
};

std::string RegisterMeaning(int32_t code) {
  switch (code) {
    case 0: return "registered";
    case 1: return "not registered: the IP address is longer than 19 characters";
    case 3: return "not registered: the customer name is empty or longer than 30 characters";
    case 4: return "not registered: the card type lies outside 1..100";
    case 5: return "not registered: the card number is empty or longer than 18 characters";
    case 8: return "registered, but its log record could not be written";
    case 9: return "not registered: the table is full, or was busy";
    default: return "an unknown result";
  }
}

int Register(Context& context, Registration user, const CLI::App& command) {
  int32_t loginTime = ParseTimeOption("--login-time", user.loginTime);
  for (std::string* text : {&user.ip, &user.host, &user.name, &user.card, &user.ic, &user.extCode, &user.extText}) {
    *text = toolplatform::StoredArgument(*text);
  }
  // Fields left out reach the library as absent, as a client passes them.
  auto optional = [&](const char* option, const std::string& value) {
    return command.count(option) ? value.c_str() : nullptr;
  };
  int32_t code = context.Lib().AddUserByQelOnly(
      user.ip.c_str(), user.host.c_str(), user.name.c_str(), user.type, user.card.c_str(), optional("--ic", user.ic),
      static_cast<BYTE>(user.extFlag), optional("--ext-code", user.extCode), optional("--ext-text", user.extText),
      static_cast<BYTE>(user.limitUse), loginTime);
  return PrintResult(context, "register", code, RegisterMeaning(code));
}

int Remove(Context& context, const std::string& ip, const std::string& host, const std::string& logoutText) {
  int32_t logoutTime = ParseTimeOption("--logout-time", logoutText);
  int32_t code = context.Lib().DeleteUserQelOnly(toolplatform::StoredArgument(ip).c_str(),
                                                 toolplatform::StoredArgument(host).c_str(), logoutTime);
  std::string meaning = code == 0   ? "removed (also when nobody was registered there)"
                        : code == 8 ? "not removed: the table could not be used"
                                    : "an unknown result";
  return PrintResult(context, "remove", code, meaning);
}

int Status(Context& context, const std::string& argument) {
  Library& lib = context.Lib();
  std::string ip = toolplatform::StoredArgument(argument);
  int32_t cardType = 0;
  char cardNoHead[3] = {};
  OnlineRegSystemTime login = {};
  bool registered = lib.IsUsedEx(ip.c_str(), "", &cardType, cardNoHead, &login) == 1;
  Json status;
  status["ip"] = files::Shown(ip);
  status["registered"] = registered;
  status["cardType"] = registered ? Json(cardType) : Json();
  status["cardNoHead"] = registered ? Json(files::ShownText(cardNoHead)) : Json();
  // The library hands the login time over in local calendar form.
  int64_t loginSeconds = ParseLocal(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", login.wYear, login.wMonth,
                                                login.wDay, login.wHour, login.wMinute, login.wSecond),
                                    true);
  PutTime(status, "loginTime", registered && loginSeconds >= 0 ? Json(loginSeconds) : Json());
  status["limited"] = lib.IsLimitUseByIP(ip.c_str()) == 1;
  status["limitValue"] = lib.getLimitIPInfoByIP(ip.c_str());
  // The export that tells the mark also sets it; the table's bytes do not.
  int shown = inspect::ShownMark(context.Where(), ip);
  status["shown"] = shown < 0 ? Json() : Json(shown != 0);
  // Read from the table's bytes: status changes nothing, and the export that
  // counts would empty a table that lost its end marker.
  int online = inspect::OnlineCount(context.Where());
  status["onlineCount"] = online < 0 ? Json() : Json(online);
  output::PrintObject(status, context.format);
  return 0;
}

// What waits in the queue, read from its file under the queue's mutex:
// nothing is taken from the site's own consumer.
int PeekEvents(Context& context) {
  files::Locations where = context.Where();
  std::vector<HostMachInfo> events;
  {
    diagnose::HeldMutex held(diagnose::kSharedFiles[1].mutex, static_cast<DWORD>(context.waitMs));
    if (!held.held()) {
      Fail(kUnavailable, fmt::format("events --peek: busy: another process holds {}; try again, or give --wait MS",
                                     diagnose::kSharedFiles[1].mutex));
    }
    if (!inspect::PendingEvents(where, &events)) Fail(kUnavailable, "events --peek: the event queue cannot be read");
  }
  Json rows = Json::array();
  for (const HostMachInfo& event : events) rows.push_back(EventRow(event));
  output::PrintRows(kEventColumns, rows, context.format);
  return 0;
}

int Events(Context& context, bool follow, bool peek, const Polling& polling) {
  if (peek) {
    if (follow) Fail(kUsage, "events: --peek shows what waits once; it cannot --follow");
    return PeekEvents(context);
  }
  Library& lib = context.Lib();
  PrintTaken(context, kEventColumns, kEventWidths, follow, polling, [&](Json* row) {
    const HostMachInfo* event = lib.GetNewHostMachInfo();
    if (event == nullptr) return Taken::kNone;
    *row = EventRow(*event);
    return Taken::kRow;
  });
  return 0;
}

// ---- Host names ----------------------------------------------------------------------

int HostsSet(Context& context, const std::string& ip, const std::string& name) {
  int32_t code = context.Lib().InsertHostNameWithIP(toolplatform::StoredArgument(ip).c_str(),
                                                    toolplatform::StoredArgument(name).c_str());
  std::string meaning = code == 0   ? "stored"
                        : code == 1 ? "not stored: the IP address is longer than 19 characters"
                        : code == 2 ? "not stored: the name is empty or longer than 30 characters"
                        : code == 3 ? "not stored: the host-name map was busy"
                                    : "an unknown result";
  return PrintResult(context, "hosts set", code, meaning);
}

int HostsGet(Context& context, const std::string& argument) {
  std::string ip = toolplatform::StoredArgument(argument);
  char name[64] = {};
  if (context.Lib().GetHostNameByIP(ip.c_str(), name, sizeof name - 1) != 0) {
    Fail(kNegative, fmt::format("hosts get: no host name is stored for '{}'", files::Shown(ip)));
  }
  Json row;
  row["ip"] = files::Shown(ip);
  row["hostName"] = files::ShownText(name);
  output::PrintObject(row, context.format);
  return 0;
}

int HostsList(Context& context) {
  context.Lib();  // so that the map exists, as any client finds it
  std::vector<inspect::HostRecord> records;
  if (!inspect::HostRecords(context.Where(), &records)) Fail(kUnavailable, "hosts list: the host-name map cannot be read");
  Json rows = Json::array();
  for (const inspect::HostRecord& record : records) {
    rows.push_back(Json{{"record", record.index}, {"ip", record.ip}, {"hostName", record.hostName}});
  }
  output::PrintRows({"record", "ip", "hostName"}, rows, context.format);
  return 0;
}

// ---- The registration log ------------------------------------------------------------

// `day` and `path` as given, each only when its option was.
int LogShow(Context& context, const std::string* day, const std::string* path) {
  int64_t time = day == nullptr ? 0 : ParseLocal(*day, false);
  if (time < 0) Fail(kUsage, fmt::format("log show: --day '{}' is no date YYYY-MM-DD", *day));
  if (path != nullptr && path->empty()) Fail(kUsage, "log show: --file names no file");
  Library& lib = context.Lib();
  bool opened;
  std::string what;
  if (path != nullptr) {
    opened = lib.OpenClientRegLogFile(path->c_str());
    what = fmt::format("'{}' is no readable registration log", *path);
  } else {
    opened = lib.OpenClientRegFile(static_cast<int32_t>(time), 0);
    what = fmt::format("there is no readable log of {}", day == nullptr ? "today" : *day);
  }
  if (!opened) {
    lib.CloseClientRegFile();  // a file that is no log stays open until closed
    Fail(kNegative, "log show: " + what);
  }
  Json rows = Json::array();
  ClientRegItem item;
  for (int32_t pos = lib.GetFirstClientRegPos(); pos != 0;) {
    int32_t number = pos;
    if (!lib.GetNextClientRegEx(&pos, &item)) break;
    rows.push_back(LogRow(number, item, true));
  }
  lib.CloseClientRegFile();
  output::PrintRows(Columns({"record"}, Columns(kShortLogColumns, {"icNo", "extFlag"})), rows, context.format);
  return 0;
}

int LogFollow(Context& context, bool drain, const Polling& polling) {
  Library& lib = context.Lib();
  bool moved = PrintTaken(context, kShortLogColumns, kShortLogWidths, !drain, polling, [&](Json* row) {
    const void* record = lib.GetClientRegByOffset();
    if (record == nullptr) return Taken::kNone;
    // The queue hands out the record's short form only.
    ClientRegItem item = {};
    memcpy(&item, record, clientreglog::kShortItemSize);
    *row = LogRow(0, item, false);
    // A record whose offset stays would come again: stop after it.
    return lib.RefreshClientRegOffset() ? Taken::kRow : Taken::kStop;
  });
  if (!moved) Fail(kUnavailable, "log follow: the read offset could not be moved past the last record shown");
  return 0;
}

int LogReset(Context& context) {
  if (!context.Lib().ResetClientRegOffset()) Fail(kNegative, "log reset: today's log cannot be read (is there one?)");
  fmt::print("today's log will be read from its end on\n");
  return 0;
}

// ---- The raw files -------------------------------------------------------------------

int Init(Context& context) {
  context.Lib();
  Json made = inspect::Stat(context.Where());
  Json where;
  where["systemDirectory"] = files::Shown(toolplatform::NativePath(context.Where().systemDirectory));
  for (const char* part : {"table", "events", "hostNames"}) where[part] = made[part]["path"];
  where["logDirectory"] = made["log"]["directory"];
  output::PrintObject(where, context.format);
  return 0;
}

int Stat(Context& context) {
  output::PrintObject(inspect::Stat(context.Where()), context.format);
  return 0;
}

Json ProblemRows(const std::vector<inspect::Problem>& problems) {
  Json rows = Json::array();
  for (const inspect::Problem& problem : problems) {
    rows.push_back(Json{{"code", problem.code},
                        {"file", problem.file},
                        {"slot", problem.slot < 0 ? Json() : Json(problem.slot)},
                        {"offset", problem.offset < 0 ? Json() : Json(problem.offset)},
                        {"problem", problem.text},
                        {"action", problem.action}});
  }
  return rows;
}

// Problems one a line, or "ok" (as an integrity check says it) when there are none.
void PrintProblems(const std::vector<inspect::Problem>& problems, Format format) {
  if (format == Format::kText) {
    for (const inspect::Problem& problem : problems) fmt::print("{}: {}\n", problem.file, problem.text);
    if (problems.empty()) fmt::print("ok\n");
  } else {
    output::PrintRows({"file", "problem", "code", "slot", "offset", "action"}, ProblemRows(problems), format);
  }
}

int Check(Context& context) {
  std::vector<inspect::Problem> problems = inspect::Check(context.Where());
  PrintProblems(problems, context.format);
  return problems.empty() ? 0 : kNegative;
}

// ---- Dump and load -------------------------------------------------------------------

constexpr char kDumpFormat[] = "onlinereg-dump";
constexpr int kDumpVersion = 1;

// Every field of every used slot, read under the table's mutex.
int Dump(Context& context) {
  files::Locations where = context.Where();
  std::vector<std::pair<int, OnlineSlot>> slots;
  {
    diagnose::HeldMutex held(onlinetable::kMutexName, static_cast<DWORD>(context.waitMs));
    if (!held.held()) {
      Fail(kUnavailable, fmt::format("dump: busy: another process holds {}; try again, or give --wait MS",
                                     onlinetable::kMutexName));
    }
    if (!inspect::UsedSlots(where, &slots)) Fail(kUnavailable, "dump: the table cannot be read");
  }
  Json users = Json::array();
  for (const auto& [position, slot] : slots) {
    Json user;
    user["slot"] = position;
    user["ip"] = files::Shown(files::FieldText(slot.ip).substr(0, 18));
    user["hostName"] = files::Shown(files::FieldText(slot.hostName).substr(0, 10));
    user["customerName"] = files::Shown(files::FieldText(slot.customerName).substr(0, 30));
    user["cardType"] = int32_t{slot.cardType};
    user["cardNo"] = files::Shown(files::FieldText(slot.cardNo).substr(0, 18));
    user["loginTime"] = IsoTime(slot.loginTime);
    user["loginTimeEpoch"] = int32_t{slot.loginTime};
    user["icNo"] = files::Shown(files::FieldText(slot.icNo).substr(0, 18));
    user["extFlag"] = slot.extFlag;
    user["extCode"] = files::Shown(files::FieldText(slot.extCode).substr(0, 7));
    user["extText"] = files::Shown(files::FieldText(slot.extText).substr(0, 30));
    user["shown"] = slot.callbroadShown;
    user["limitUse"] = slot.limitUse;
    users.push_back(user);
  }
  Json dump;
  dump["format"] = kDumpFormat;
  dump["version"] = kDumpVersion;
  dump["users"] = users;
  fmt::print("{}\n", output::Dump(dump));
  return 0;
}

// A user of a dump, checked whole before anything is registered.
struct LoadedUser {
  std::string ip, host, name, card, ic, extCode, extText;
  int32_t cardType = 0, loginTime = 0;
  int extFlag = 0, shown = 0, limitUse = 0;
};

LoadedUser ReadDumpedUser(const Json& user, size_t index) {
  auto wrong = [&](const std::string& what) {
    return ToolError{kNegative, fmt::format("load: user {}: {}; nothing was loaded", index + 1, what)};
  };
  if (!user.is_object()) throw wrong("not an object");
  auto text = [&](const char* key) {
    const Json& value = user.value(key, Json(""));
    if (!value.is_string()) throw wrong(fmt::format("{} is not a text", key));
    std::string stored;
    if (!toolplatform::FromUtf8(value.get<std::string>(), &stored)) {
      throw wrong(fmt::format("{} holds a character the code page lacks", key));
    }
    return stored;
  };
  auto number = [&](const char* key, int64_t low, int64_t high) {
    const Json& value = user.value(key, Json(0));
    if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high) {
      throw wrong(fmt::format("{} is no whole number in {}..{}", key, low, high));
    }
    return value.get<int64_t>();
  };
  LoadedUser loaded;
  loaded.ip = text("ip");
  loaded.host = text("hostName");
  loaded.name = text("customerName");
  loaded.card = text("cardNo");
  loaded.ic = text("icNo");
  loaded.extCode = text("extCode");
  loaded.extText = text("extText");
  loaded.cardType = static_cast<int32_t>(number("cardType", INT32_MIN, INT32_MAX));
  // 0 would be read as "now": a dumped time is always a real one.
  loaded.loginTime = static_cast<int32_t>(number("loginTimeEpoch", 1, INT32_MAX));
  loaded.extFlag = static_cast<int>(number("extFlag", 0, 255));
  loaded.shown = static_cast<int>(number("shown", 0, 1));
  loaded.limitUse = static_cast<int>(number("limitUse", 0, 255));
  return loaded;
}

// The address as inet_addr gives it: network byte order, first octet first.
DWORD AddressValue(const std::string& ip) {
  unsigned octets[4];
  char tail = 0;
  if (sscanf(ip.c_str(), "%3u.%3u.%3u.%3u%c", &octets[0], &octets[1], &octets[2], &octets[3], &tail) != 4) return 0;
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(octets[i]);
  DWORD value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

int Load(Context& context, const std::string& path) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(kUnavailable, fmt::format("load: {} cannot be read", path));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  Json dump = Json::parse(text, nullptr, false);
  if (!dump.is_object() || dump.value("format", "") != kDumpFormat || !dump.contains("users") ||
      !dump["users"].is_array()) {
    Fail(kNegative, fmt::format("load: {} is no dump of onlinereg; nothing was loaded", path));
  }
  if (dump.value("version", 0) != kDumpVersion) {
    Fail(kNegative, fmt::format("load: {} is a dump of version {}, this tool reads version {}; nothing was loaded",
                                path, dump.value("version", 0), kDumpVersion));
  }
  std::vector<LoadedUser> users;
  for (size_t i = 0; i < dump["users"].size(); ++i) users.push_back(ReadDumpedUser(dump["users"][i], i));
  Library& lib = context.Lib();
  size_t loaded = 0;
  for (const LoadedUser& user : users) {
    int32_t code = lib.AddUserByQelOnly(user.ip.c_str(), user.host.c_str(), user.name.c_str(), user.cardType,
                                        user.card.c_str(), user.ic.c_str(), static_cast<BYTE>(user.extFlag),
                                        user.extCode.c_str(), user.extText.c_str(), static_cast<BYTE>(user.limitUse),
                                        user.loginTime);
    if (code != 0 && code != 8) {
      Fail(kNegative, fmt::format("load: user {} ({}): result {}: {}; {} of {} users were loaded", loaded + 1,
                                  files::Shown(user.ip), code, RegisterMeaning(code), loaded, users.size()));
    }
    // The one export that sets the shown mark sets it to 1.
    if (user.shown == 1) lib.FindIPIsShowedCallbroad(AddressValue(user.ip));
    ++loaded;
  }
  if (context.format == Format::kJson) {
    output::PrintObject(Json{{"loaded", loaded}}, Format::kJson);
  } else {
    fmt::print("loaded {} users\n", loaded);
  }
  return 0;
}

// ---- Backup and restore --------------------------------------------------------------

int Backup(Context& context, const std::string& directory) {
  files::Locations where = context.Where();
  backup::Outcome outcome = backup::Backup(where, directory, static_cast<DWORD>(context.waitMs));
  if (!outcome.error.empty()) Fail(kUnavailable, "backup: " + outcome.error);
  for (const std::string& path : outcome.copied) {
    if (context.format == Format::kText) fmt::print("copied {}\n", path);
  }
  std::vector<inspect::Problem> problems =
      inspect::Check({directory, files::Join(directory, "RLog")});
  if (context.format == Format::kJson) {
    output::PrintObject(Json{{"copied", outcome.copied}, {"problems", ProblemRows(problems)}}, Format::kJson);
  } else {
    fmt::print("check of the copy:\n");
    PrintProblems(problems, Format::kText);
  }
  return problems.empty() ? 0 : kNegative;
}

int Restore(Context& context, const std::string& directory) {
  if (!toolplatform::IsFolder(directory)) Fail(kUnavailable, fmt::format("restore: the folder {} does not exist", directory));
  std::vector<inspect::Problem> problems = inspect::Check({directory, files::Join(directory, "RLog")});
  if (!problems.empty()) {
    PrintProblems(problems, context.format == Format::kJson ? Format::kJson : Format::kText);
    Fail(kNegative, fmt::format("restore: the backup in {} is not sound; nothing was restored", directory));
  }
  files::Locations where = context.Where();
  // Files a process has mapped cannot be replaced under it.
  std::string inUse = backup::InUse(where);
  if (!inUse.empty()) {
    Fail(kNegative, fmt::format("restore: a process is using the files ({}); stop the site's programs "
                                "first. Nothing was restored",
                                inUse));
  }
  backup::Outcome outcome = backup::Restore(directory, where, static_cast<DWORD>(context.waitMs));
  if (!outcome.error.empty()) Fail(kUnavailable, "restore: " + outcome.error);
  if (context.format == Format::kJson) {
    output::PrintObject(Json{{"restored", outcome.copied}}, Format::kJson);
  } else {
    for (const std::string& path : outcome.copied) fmt::print("restored {}\n", path);
  }
  return 0;
}

// ---- Versions and mistyped commands ----------------------------------------------------

std::string VersionText() {
  std::string library = toolplatform::LibraryFile();
  return fmt::format("onlinereg {}\nlibrary: onlinereg {} (table version tag \"{}\"), {}", ONLINEREG_VERSION,
                     ONLINEREG_VERSION, onlinetable::kVersionTag,
                     files::FileSize(library) >= 0 ? files::Shown(library) : "not found beside the tool");
}

// Edits from one word to the other, two neighbours swapped counting as one
// (the commonest slip of the fingers).
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The command nearest to a mistyped word, or "" when none is near.
std::string Nearest(CLI::App& app, const std::string& word) {
  std::string best;
  size_t bestDistance = 3;
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    size_t distance = EditDistance(word, command->get_name());
    if (distance < bestDistance) {
      best = command->get_name();
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Shows and repairs what the onlinereg library keeps: the online users, the waiting events, "
               "the host names, the day's registration log, and the soundness of the shared files.",
               kToolName);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer("Exit status: 0 done; 1 nothing found, problems found or a change refused; 2 a command line "
             "that cannot be used; 3 the library or a file cannot be had.");
  toolplatform::AddOptions(app);

  Context context;
  std::function<int()> action;
  app.add_option("--wait", context.waitMs,
                 "Milliseconds to wait for a file another process is busy with, before giving up (default 5000)")
      ->check(CLI::Range(0, 3600000))
      ->type_name("MS");

  CLI::App* init = app.add_subcommand("init", "Makes the library's folders and files where they are missing, and says where they are");
  AddFormats(init, context, false);
  init->callback([&] {
    context.creates = true;
    action = [&] { return Init(context); };
  });

  CLI::App* list = app.add_subcommand("list", "Every registered user, in slot order");
  AddFormats(list, context, true);
  list->callback([&] { action = [&] { return List(context); }; });

  FindKeys keys;
  CLI::App* find = app.add_subcommand("find", "The user registered under one key");
  std::vector<CLI::Option*> keyOptions = {
      find->add_option("--ip", keys.ip, "IP address, exactly"),
      find->add_option("--host", keys.host, "Host name, in any letter case"),
      find->add_option("--card", keys.card, "Card number, exactly"),
      find->add_option("--name", keys.name, "Customer name, in any letter case"),
      find->add_option("--ic", keys.ic, "IC number, exactly")};
  find->add_option("--type", keys.type, "With --card: the card type too (default 0: any)")->needs(keyOptions[2]);
  AddFormats(find, context, true);
  find->callback([&] { action = [&] { return Find(context, keys, keyOptions); }; });

  Registration user;
  CLI::App* reg = app.add_subcommand("register", "Registers a user (AddUserByQelOnly)");
  reg->add_option("--ip", user.ip, "Client IP address")->required();
  reg->add_option("--host", user.host, "Host name");
  reg->add_option("--name", user.name, "Customer name")->required();
  reg->add_option("--type", user.type, "Card type, 1..100")->required();
  reg->add_option("--card", user.card, "Card number")->required();
  reg->add_option("--ic", user.ic, "IC number (default: none)");
  reg->add_option("--ext-flag", user.extFlag, "Free byte kept with the user")->check(CLI::Range(0, 255));
  reg->add_option("--ext-code", user.extCode, "Free code kept with the user (default: none)");
  reg->add_option("--ext-text", user.extText, "Free text kept with the user (default: none)");
  reg->add_option("--limit-use", user.limitUse, "1: the client's use is limited")->check(CLI::Range(0, 255));
  reg->add_option("--login-time", user.loginTime, "Seconds since 1970 or local YYYY-MM-DD HH:MM:SS (default: now)")
      ->type_name("TIME");
  bool create = false;
  reg->add_flag("--create", create, "Make the library's folders and files first if they are missing");
  AddFormats(reg, context, false);
  reg->callback([&] {
    context.creates = create;
    action = [&] { return Register(context, user, *reg); };
  });

  std::string ip, host, logoutTime;
  CLI::App* remove = app.add_subcommand("remove", "Removes the user registered under an IP address (DeleteUserQelOnly)");
  remove->add_option("--ip", ip, "Client IP address")->required();
  remove->add_option("--host", host, "Host name (the library does not use it)");
  remove->add_option("--logout-time", logoutTime, "Seconds since 1970 or local YYYY-MM-DD HH:MM:SS (default: now)")
      ->type_name("TIME");
  AddFormats(remove, context, false);
  remove->callback([&] { action = [&] { return Remove(context, ip, host, logoutTime); }; });

  CLI::App* status = app.add_subcommand("status", "What the library says of an IP address; the shown mark is read, not set");
  status->add_option("--ip", ip, "Client IP address")->required();
  AddFormats(status, context, false);
  status->callback([&] { action = [&] { return Status(context, ip); }; });

  bool follow = false, peek = false;
  Polling polling;
  CLI::App* events = app.add_subcommand("events", "Takes and prints the waiting registration events");
  events->add_flag("--follow", follow, "Keep polling for new events until interrupted");
  events->add_flag("--peek", peek, "Show what waits without taking it from the site's own consumer");
  polling.AddOptions(events);
  AddFormats(events, context, true);
  events->callback([&] { action = [&] { return Events(context, follow, peek, polling); }; });

  CLI::App* hosts = app.add_subcommand("hosts", "The host-name map");
  hosts->require_subcommand(1);
  std::string name;
  CLI::App* hostsSet = hosts->add_subcommand("set", "Stores the host name of an IP address");
  hostsSet->add_option("IP", ip, "IP address")->required();
  hostsSet->add_option("NAME", name, "Host name")->required();
  AddFormats(hostsSet, context, false);
  hostsSet->callback([&] { action = [&] { return HostsSet(context, ip, name); }; });
  CLI::App* hostsGet = hosts->add_subcommand("get", "The host name stored for an IP address");
  hostsGet->add_option("IP", ip, "IP address")->required();
  AddFormats(hostsGet, context, false);
  hostsGet->callback([&] { action = [&] { return HostsGet(context, ip); }; });
  CLI::App* hostsList = hosts->add_subcommand("list", "Every stored host name, in record order");
  AddFormats(hostsList, context, true);
  hostsList->callback([&] { action = [&] { return HostsList(context); }; });

  CLI::App* log = app.add_subcommand("log", "The registration log");
  log->require_subcommand(1);
  std::string day, path;
  CLI::App* logShow = log->add_subcommand("show", "The deciphered records of a day's log or of a copied file");
  CLI::Option* dayOption = logShow->add_option("--day", day, "Local date YYYY-MM-DD (default: today)");
  logShow->add_option("--file", path, "A log file anywhere, e.g. a copy")->excludes(dayOption);
  AddFormats(logShow, context, true);
  logShow->callback([&] {
    action = [&] {
      return LogShow(context, logShow->count("--day") ? &day : nullptr, logShow->count("--file") ? &path : nullptr);
    };
  });
  bool drain = false;
  CLI::App* logFollow = log->add_subcommand("follow", "Reads today's log as the queue's consumer, moving its read offset");
  logFollow->add_flag("--drain", drain, "Take what is waiting and stop, instead of polling until interrupted");
  polling.AddOptions(logFollow);
  AddFormats(logFollow, context, true);
  logFollow->callback([&] { action = [&] { return LogFollow(context, drain, polling); }; });
  CLI::App* logReset = log->add_subcommand("reset", "Moves today's read offset to the end: what is waiting is skipped");
  logReset->callback([&] { action = [&] { return LogReset(context); }; });

  CLI::App* stat = app.add_subcommand("stat", "Figures of the shared files, read raw");
  AddLocations(stat, context);
  AddFormats(stat, context, false);
  stat->callback([&] { action = [&] { return Stat(context); }; });

  CLI::App* check = app.add_subcommand("check", "Reads the raw files, changing nothing, and reports every inconsistency");
  AddLocations(check, context);
  AddFormats(check, context, true);
  check->callback([&] { action = [&] { return Check(context); }; });

  CLI::App* dump = app.add_subcommand("dump", "Every field of every registered user, as JSON that load reads back");
  dump->callback([&] { action = [&] { return Dump(context); }; });

  std::string source;
  CLI::App* load = app.add_subcommand("load", "Registers the users of a dump through the library");
  load->add_option("FILE", source, "The dump, or - for standard input")->required();
  bool loadCreate = false;
  load->add_flag("--create", loadCreate, "Make the library's folders and files first if they are missing");
  AddFormats(load, context, false);
  load->callback([&] {
    context.creates = loadCreate;
    action = [&] { return Load(context, source); };
  });

  std::string folder;
  CLI::App* backupCommand = app.add_subcommand(
      "backup", "Copies the table, both maps and the logs into DIR, each under its own mutex, and checks the copy");
  backupCommand->add_option("DIR", folder, "A new folder for the copy")->required();
  AddFormats(backupCommand, context, false);
  backupCommand->callback([&] { action = [&] { return Backup(context, folder); }; });

  CLI::App* restore = app.add_subcommand("restore", "Copies a checked backup back, when no process uses the files");
  restore->add_option("DIR", folder, "The folder of the backup")->required();
  AddFormats(restore, context, false);
  restore->callback([&] { action = [&] { return Restore(context, folder); }; });

  app.set_version_flag("--version", VersionText, "The tool's and the library's versions");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error) == 0 ? 0 : kUsage;
    std::vector<std::string> extra = app.remaining();
    if (status != 0 && !extra.empty() && extra[0][0] != '-') {
      std::string nearest = Nearest(app, extra[0]);
      if (!nearest.empty()) fmt::print(stderr, "{}: '{}' is no command; did you mean '{}'?\n", kToolName, extra[0], nearest);
    }
    return status;
  }
  context.format = context.json ? Format::kJson : context.csv ? Format::kCsv : Format::kText;
  g_isoTimes = context.format == Format::kJson;
  std::string wrong = toolplatform::ApplyOptions(app);
  if (!wrong.empty()) {
    fmt::print(stderr, "{}: {}\n", kToolName, wrong);
    return kUsage;
  }
  try {
    return action();
  } catch (const ToolError& error) {
    fmt::print(stderr, "{}: {}\n", kToolName, error.message);
    return error.status;
  } catch (const std::exception& error) {
    // Whatever a file or a text holds, the tool says so and stops cleanly.
    fmt::print(stderr, "{}: {}\n", kToolName, error.what());
    return kUnavailable;
  }
}
