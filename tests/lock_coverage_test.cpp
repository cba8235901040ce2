// What each lock covers and what each change flushes, read from the
// stand-in's trace of the calls: every flush and write is listed with the
// mutexes held while it happened.

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostnameset.h"
#include "standin_testing.h"
#include "table_image.h"

using tableimage::MakeSlot;
using tableimage::PutSlot;

namespace {

// Short names of the library's mutexes, as the expectations below use them.
std::string ShortName(const std::string& mutex) {
  if (mutex == "_QEL_TOLVAN_MUTEX") return "table";
  if (mutex == "_QEL_TOLVAN_MAP_MUTEX") return "events";
  if (mutex == "_QEL_HOSTNAME_MAP_MUTEX") return "hosts";
  if (mutex == "_QEL_CLIENTREG_LOG_MUTEX") return "log";
  return mutex;
}

std::string TodaysLog() {
  char name[32];
  time_t now = time(nullptr);
  strftime(name, sizeof name, "u%Y%m%d.rhg", localtime(&now));
  return name;
}

// The trace's flushes, writes and time settings, each with the mutexes
// held at that moment ("flush service_map.sys [events table]"); a line
// "unreleased ..." at the end if a mutex was left held. Today's log file is
// called "log-file".
std::vector<std::string> Effects(const std::vector<std::string>& trace) {
  std::vector<std::pair<std::string, int>> held;  // name, depth
  std::vector<std::string> effects;
  for (const std::string& entry : trace) {
    size_t space = entry.find(' ');
    std::string verb = entry.substr(0, space);
    std::string object = entry.substr(space + 1);
    if (verb == "wait" || verb == "release") {
      std::string name = ShortName(object);
      auto found = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == name; });
      if (found == held.end()) found = held.insert(held.end(), {name, 0});
      found->second += verb == "wait" ? 1 : -1;
      if (found->second == 0) held.erase(found);
      continue;
    }
    if (verb == "timeout") {
      effects.push_back("timeout " + ShortName(object));
      continue;
    }
    if (object == TodaysLog()) object = "log-file";
    std::vector<std::string> names;
    for (const auto& h : held) names.push_back(h.first);
    std::sort(names.begin(), names.end());
    std::string line = verb + " " + object + " [";
    for (size_t n = 0; n < names.size(); ++n) line += (n ? " " : "") + names[n];
    effects.push_back(line + "]");
  }
  for (const auto& h : held) effects.push_back("unreleased " + h.first);
  return effects;
}

class LockCoverageTest : public tableimage::ChangeFixture {
 protected:
  void TearDown() override {
    standin::StopTrace();
    ChangeFixture::TearDown();
  }
  int32_t Register(const char* ip, const char* cardNo = "C") {
    return table_.RegisterUser(ip, "pc", "Ann", 3, cardNo, 1700000000, nullptr, 0, nullptr, nullptr, 0);
  }
  template <class Change>
  std::vector<std::string> EffectsOf(Change change) {
    standin::StartTrace();
    change();
    return Effects(standin::StopTrace());
  }
};

using Lines = std::vector<std::string>;

}  // namespace

// A registration changes the table, flushes it and signals the change all
// under the table's mutex; the event and the log record come after it lets
// go, each under its own mutex.
TEST_F(LockCoverageTest, RegistrationFlushesAndSignalsBeforeItLetsGo) {
  OpenWith(tableimage::NewTable());
  ASSERT_EQ(Register("10.0.0.9"), 0);  // today's log file exists from here on
  EXPECT_EQ(EffectsOf([&] { ASSERT_EQ(Register("10.0.0.1"), 0); }),
            (Lines{"flush paramset_service.sys [table]", "write paramset_service.sys_ [table]",
                   "settime paramset_service.sys [table]", "flush service_map.sys [events]", "write log-file [log]"}));
  EXPECT_EQ(EffectsOf([&] { ASSERT_EQ(Register("10.0.0.1", "NEW"), 0); }),
            (Lines{"flush paramset_service.sys [table]", "write paramset_service.sys_ [table]",
                   "settime paramset_service.sys [table]", "flush service_map.sys [events]", "write log-file [log]"}))
      << "a re-registration is one change, flushed once";
}

// A removal flushes and signals each slot it marks, and queues its event
// and writes its log record while it still holds the table's mutex.
TEST_F(LockCoverageTest, RemovalQueuesAndLogsWhileItHoldsTheTable) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.7", "pc", "Ann", 3, "C"}));
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.7", "pc", "Ann", 3, "C"}));
  OpenWith(image);
  ASSERT_EQ(Register("10.0.0.9"), 0);
  EXPECT_EQ(EffectsOf([&] { ASSERT_EQ(table_.RemoveUser("10.0.0.7", 5), 0); }),
            (Lines{"flush paramset_service.sys [table]", "write paramset_service.sys_ [table]",
                   "settime paramset_service.sys [table]", "flush paramset_service.sys [table]",
                   "write paramset_service.sys_ [table]", "settime paramset_service.sys [table]",
                   "flush service_map.sys [events table]", "write log-file [log table]"}));
  EXPECT_EQ(EffectsOf([&] { ASSERT_EQ(table_.RemoveUser("10.0.0.7", 5), 0); }), Lines{})
      << "nobody there: nothing flushed, queued or logged";
}

// What changes nothing writes nothing, and what changes a map flushes it
// under that map's mutex alone.
TEST_F(LockCoverageTest, EveryOtherOperationFlushesExactlyWhatItChanges) {
  OpenWith(tableimage::NewTable());
  HostNameMap hosts;
  ASSERT_TRUE(hosts.Init());
  ASSERT_EQ(Register("10.0.0.1"), 0);
  OnlineSlot slot;
  HostMachInfo event;
  char name[17];
  const struct {
    const char* what;
    std::function<void()> call;
    Lines effects;
  } cases[] = {
      {"marking find", [&] { EXPECT_EQ(table_.FindByIP("10.0.0.1", &slot, 1), 1); }, {}},
      {"lookups and counts",
       [&] {
         table_.FindByHostName("PC", &slot);
         table_.CountOnline();
         int pos = table_.GetFirstPos();
         table_.GetNext(&pos, &slot);
       },
       {}},
      {"taking an event", [&] { EXPECT_TRUE(table_.Service().TakeNext(&event)); }, {}},
      {"a new host name", [&] { EXPECT_EQ(hosts.Insert("10.0.0.1", "pc-1"), 0); },
       {"flush HostName_map.sys [hosts]"}},
      {"a host name replaced", [&] { EXPECT_EQ(hosts.Insert("10.0.0.1", "pc-2"), 0); },
       {"flush HostName_map.sys [hosts]"}},
      {"a host name read", [&] { EXPECT_EQ(hosts.GetName("10.0.0.1", name, sizeof name), 0); }, {}},
      {"a refused registration", [&] { EXPECT_EQ(Register(std::string(20, '1').c_str()), 1); }, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(EffectsOf(c.call), c.effects) << c.what;
}

// The checks come before the lock: a refused registration does not even
// wait for the table.
TEST_F(LockCoverageTest, RefusedRegistrationsNeverTakeTheTable) {
  OpenWith(tableimage::NewTable());
  standin::StartTrace();
  EXPECT_EQ(table_.RegisterUser("10.0.0.1", "pc", "", 3, "C", 1, nullptr, 0, nullptr, nullptr, 0), 3);
  EXPECT_EQ(table_.RegisterUser("10.0.0.1", "pc", "Ann", 0, "C", 1, nullptr, 0, nullptr, nullptr, 0), 4);
  EXPECT_EQ(standin::StopTrace(), std::vector<std::string>{});
}
