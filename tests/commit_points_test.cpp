// Writers killed at each point that crash safety rests on: another process
// then finds every change that was acknowledged, nothing half-written, and
// the next change of the same address clears whatever the dead one left.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "hostnameset.h"
#include "table_image.h"
#include "writeorder.h"

using testsupport::Child;
using tableimage::MakeSlot;
using tableimage::PutSlot;

namespace {

struct NamedPoint {
  const char* name;
  CommitPoint point;
};
const NamedPoint kPoints[] = {
    {"slot-body-written", CommitPoint::kSlotBodyWritten},
    {"slot-committed", CommitPoint::kSlotCommitted},
    {"slot-removed", CommitPoint::kSlotRemoved},
    {"event-written", CommitPoint::kEventWritten},
    {"host-record-cleared", CommitPoint::kHostRecordCleared},
    {"host-record-written", CommitPoint::kHostRecordWritten},
    {"host-position-moved", CommitPoint::kHostPositionMoved},
    {"host-name-replaced", CommitPoint::kHostNameReplaced},
};

CommitPoint g_stopAt;
int g_passesLeft = 0;

// Tells the parent where it stands and waits there to be killed.
void StopAtTheChosenPoint(CommitPoint point) {
  if (point != g_stopAt || --g_passesLeft > 0) return;
  testsupport::Tell("stopped");
  for (;;) pause();
}

// args: point name, which pass of it to stop at.
bool StopAt(const std::vector<std::string>& args) {
  for (const NamedPoint& named : kPoints) {
    if (args.at(0) == named.name) {
      g_stopAt = named.point;
      g_passesLeft = std::stoi(args.at(1));
      g_commitPointHandler = StopAtTheChosenPoint;
      return true;
    }
  }
  return false;
}

int32_t RegisterCard(OnlineInfoTable& table, const char* ip, const char* cardNo) {
  return table.RegisterUser(ip, "pc", "Ann", 3, cardNo, 1700000000, nullptr, 0, nullptr, nullptr, 0);
}

// Runs a child until it stops at its point, then kills it there.
void KillWhenStopped(Child& child) {
  ASSERT_EQ(child.ReadLine(), "stopped");
  child.Kill();
  child.Wait();
}

class CommitPointTest : public tableimage::ChangeFixture {
 protected:
  std::string CardOf(const char* ip) {
    OnlineSlot slot;
    return table_.FindByIP(ip, &slot, 0) == 1 ? slot.cardNo : "(nobody)";
  }
};

}  // namespace

// args: point, pass, ip, card number.
CHILD_ROLE(register_and_stop) {
  OnlineInfoTable table;
  if (!StopAt(args) || !table.Init() || !table.Service().Init()) return 1;
  RegisterCard(table, args.at(2).c_str(), args.at(3).c_str());
  testsupport::Tell("finished");
  return 0;
}

// args: point, pass, ip.
CHILD_ROLE(remove_and_stop) {
  OnlineInfoTable table;
  if (!StopAt(args) || !table.Init() || !table.Service().Init()) return 1;
  table.RemoveUser(args.at(2).c_str(), 1700000100);
  testsupport::Tell("finished");
  return 0;
}

// args: point, pass, ip, name.
CHILD_ROLE(insert_host_and_stop) {
  HostNameMap hosts;
  if (!StopAt(args) || !hosts.Init()) return 1;
  hosts.Insert(args.at(2).c_str(), args.at(3).c_str());
  testsupport::Tell("finished");
  return 0;
}

// args: point, pass, card number.
CHILD_ROLE(append_event_and_stop) {
  ServiceMap service;
  if (!StopAt(args) || !service.Init()) return 1;
  service.Append(1, "10.0.0.1", "pc", "Ann", 3, args.at(2).c_str(), 1, 0, nullptr, 0, nullptr, nullptr);
  testsupport::Tell("finished");
  return 0;
}

// A re-registration into a deleted slot below the client's old one, killed
// before the new slot's status byte and after it: the client is registered
// all along, with the old data or the new, never in neither slot.
TEST_F(CommitPointTest, ReRegistrationIntoALowerSlotNeverLosesTheClient) {
  const struct {
    const char* point;
    const char* cardFound;  // what a lookup finds after the kill
    int usedSlots;
  } cases[] = {
      {"slot-body-written", "OLD", 1},  // the new slot is not used yet
      {"slot-committed", "NEW", 2},     // the old one not yet removed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    std::vector<uint8_t> image = tableimage::NewTable();
    PutSlot(image, 1, MakeSlot({'%', "10.0.0.5", "gone", "Old", 3, "C"}));
    PutSlot(image, 2, MakeSlot({'$', "10.0.0.7", "pc", "Ann", 3, "OLD"}));
    OpenWith(image);
    Child writer("register_and_stop", {c.point, "1", "10.0.0.7", "NEW"});
    KillWhenStopped(writer);

    EXPECT_EQ(CardOf("10.0.0.7"), c.cardFound);
    EXPECT_EQ(UsedSlotsOf("10.0.0.7"), c.usedSlots);
    EXPECT_EQ(table_.CountOnline(), c.usedSlots);
    ASSERT_EQ(RegisterCard(table_, "10.0.0.7", "NEWER"), 0) << "the mutex the dead writer held is taken over";
    EXPECT_EQ(UsedSlotsOf("10.0.0.7"), 1);
    EXPECT_EQ(CardOf("10.0.0.7"), "NEWER");
    table_.Unmap();
  }
}

// A re-registration into the client's own slot, killed at each step of the
// rewrite: whatever a lookup finds is one registration whole, the old or the
// new, never a mix; and the next registration leaves one slot.
TEST_F(CommitPointTest, RewriteOfTheClientsOwnSlotIsNeverSeenHalfDone) {
  for (const char* point : {"slot-removed", "slot-body-written", "slot-committed"}) {
    SCOPED_TRACE(point);
    std::vector<uint8_t> image = tableimage::NewTable();
    PutSlot(image, 1, MakeSlot({'$', "10.0.0.7", "old-pc", "Ann", 3, "OLD"}));
    OpenWith(image);
    Child writer("register_and_stop", {point, "1", "10.0.0.7", "NEW"});
    KillWhenStopped(writer);
    OnlineSlot slot;
    if (table_.FindByIP("10.0.0.7", &slot, 0) == 1) {
      EXPECT_EQ(std::string(slot.cardNo) + "/" + slot.hostName,
                std::string(slot.cardNo) == "NEW" ? "NEW/pc" : "OLD/old-pc");
    }
    EXPECT_LE(UsedSlotsOf("10.0.0.7"), 1);
    ASSERT_EQ(RegisterCard(table_, "10.0.0.7", "NEWER"), 0);
    EXPECT_EQ(UsedSlotsOf("10.0.0.7"), 1);
    EXPECT_EQ(CardOf("10.0.0.7"), "NEWER");
    table_.Unmap();
  }
}

// A removal of an address held by two slots, killed after the first: the
// other still registers the client (the removal was never acknowledged),
// and the next removal takes it.
TEST_F(CommitPointTest, RemovalKilledHalfWayIsFinishedByTheNextOne) {
  std::vector<uint8_t> image = tableimage::NewTable();
  PutSlot(image, 1, MakeSlot({'$', "10.0.0.7", "pc", "Ann", 3, "FIRST"}));
  PutSlot(image, 2, MakeSlot({'$', "10.0.0.7", "pc", "Ann", 3, "SECOND"}));
  OpenWith(image);
  Child remover("remove_and_stop", {"slot-removed", "1", "10.0.0.7"});
  KillWhenStopped(remover);
  EXPECT_EQ(CardOf("10.0.0.7"), "SECOND");
  ASSERT_EQ(table_.RemoveUser("10.0.0.7", 1700000200), 0);
  EXPECT_EQ(CardOf("10.0.0.7"), "(nobody)");
  EXPECT_EQ(table_.CountOnline(), 0);
}

// A new address's host-name record, killed at each step: a name that was
// acknowledged before, or after, is never overwritten by the next new
// address, and the dead insert's record is never found half-written.
TEST_F(CommitPointTest, KilledHostNameInsertNeverCostsAnAcknowledgedName) {
  for (const char* point : {"host-record-cleared", "host-record-written", "host-position-moved"}) {
    SCOPED_TRACE(point);
    testsupport::TempPrefix prefix;
    HostNameMap hosts;
    ASSERT_TRUE(hosts.Init());
    ASSERT_EQ(hosts.Insert("10.0.0.1", "first-name"), 0);
    Child writer("insert_host_and_stop", {point, "1", "10.0.0.2", "second-name"});
    KillWhenStopped(writer);

    char name[17] = {};
    EXPECT_EQ(hosts.GetName("10.0.0.1", name, sizeof name), HostNameMap::kFound);
    EXPECT_STREQ(name, "first-name");
    EXPECT_EQ(hosts.GetName("10.0.0.2", name, sizeof name), HostNameMap::kNotFound) << "nothing half-written";
    ASSERT_EQ(hosts.Insert("10.0.0.2", "again-name"), 0);  // acknowledged
    ASSERT_EQ(hosts.Insert("10.0.0.3", "third-name"), 0);  // a new address after it
    EXPECT_EQ(hosts.GetName("10.0.0.2", name, sizeof name), HostNameMap::kFound);
    EXPECT_STREQ(name, "again-name");
    EXPECT_EQ(hosts.GetName("10.0.0.1", name, sizeof name), HostNameMap::kFound);
    EXPECT_STREQ(name, "first-name");
  }
}

// An event killed before writePos hands it out: the events queued before it
// are delivered once each, the dead one never, and the queue goes on.
TEST_F(CommitPointTest, EventKilledBeforeItsPositionIsNeverDelivered) {
  ServiceMap service;
  ASSERT_TRUE(service.Init());
  ASSERT_EQ(service.Append(1, "10.0.0.1", "pc", "Ann", 3, "BEFORE", 1, 0, nullptr, 0, nullptr, nullptr), 0);
  Child writer("append_event_and_stop", {"event-written", "1", "DEAD"});
  KillWhenStopped(writer);
  ASSERT_EQ(service.Append(1, "10.0.0.1", "pc", "Ann", 3, "AFTER", 1, 0, nullptr, 0, nullptr, nullptr), 0);
  std::vector<std::string> cards;
  HostMachInfo event;
  while (service.TakeNext(&event)) cards.push_back(event.user.cardNo);
  EXPECT_EQ(cards, (std::vector<std::string>{"BEFORE", "AFTER"}));
}
