// The table file, any size and any bytes: opened as a process opens it,
// every lookup, the count and the walk over it, then a registration and a
// removal, whose event and log record carry the stored slot's texts. A
// fresh table object opens the file for every input, so the whole attach is
// in each run; the named mutexes stay alive in between.

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clientregfile.h"
#include "fuzz_world.h"
#include "paramset.h"

using fuzzworld::FieldText;
using fuzzworld::Require;

namespace {

HANDLE g_keepMutexes[2] = {nullptr, nullptr};
ClientRegLog* g_log = nullptr;

// Keys worth looking up: the first used slots' own texts, which reach the
// matching paths, and texts that match nothing. Few, since every lookup
// scans up to the whole table.
struct Keys {
  std::vector<std::string> ip, hostName, customerName, cardNo, icNo;
  std::vector<int32_t> cardType;
};

Keys KeysOf(const uint8_t* data, size_t size) {
  Keys keys;
  for (const char* text : {"", "10.1.2.3"}) {
    keys.ip.push_back(text);
    keys.hostName.push_back(text);
    keys.customerName.push_back(text);
    keys.cardNo.push_back(text);
    keys.icNo.push_back(text);
  }
  keys.cardType = {0, 1};
  for (size_t offset = onlinetable::kHeaderSize; offset + sizeof(OnlineSlot) <= size && keys.ip.size() < 4;
       offset += sizeof(OnlineSlot)) {
    OnlineSlot slot;
    memcpy(&slot, data + offset, sizeof slot);
    if (slot.status != onlinetable::kUsed) continue;
    keys.ip.push_back(FieldText(slot.ip));
    keys.hostName.push_back(FieldText(slot.hostName) + ".domain");
    keys.customerName.push_back(FieldText(slot.customerName));
    keys.cardNo.push_back(FieldText(slot.cardNo));
    keys.icNo.push_back(FieldText(slot.icNo));
    int32_t cardType = slot.cardType;  // a copy: the field is not aligned
    keys.cardType.push_back(cardType);
  }
  return keys;
}

void ReadEverything(OnlineInfoTable& table, const Keys& keys) {
  OnlineSlot out;
  for (const std::string& ip : keys.ip) {
    table.FindByIP(ip.c_str(), &out, 0);
    int32_t cardType = 0;
    char head[3];
    int32_t loginTime = 0;
    table.QueryUsed(ip.c_str(), &cardType, head, &loginTime);
    table.IsLimitUse(ip.c_str());
  }
  for (const std::string& name : keys.hostName) {
    table.FindByHostName(name.c_str(), &out);
    table.FindByHostName(name.substr(0, name.find('.')).c_str(), &out);
  }
  for (const std::string& name : keys.customerName) table.FindByCustomerName(name.c_str(), &out);
  for (const std::string& card : keys.cardNo) {
    for (int32_t type : keys.cardType) table.FindByCustomer(type, card.c_str(), &out);
  }
  for (const std::string& ic : keys.icNo) table.FindByICNo(ic.c_str(), &out);

  int count = table.CountOnline();
  Require(count >= 0 && count <= onlinetable::kSlotPositions, "count outside the table");
  // The walk ends, and meets no more users than the count: each step
  // moves forward.
  int steps = 0;
  int previous = 0;
  for (int pos = table.GetFirstPos(); pos != 0; ++steps) {
    Require(pos > previous, "the walk went back");
    previous = pos;
    if (table.GetNext(&pos, &out) == 0) break;
    Require(steps <= onlinetable::kSlotPositions, "the walk does not end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzworld::UsePrivatePrefix();
  g_keepMutexes[0] = CreateMutexA(nullptr, FALSE, onlinetable::kMutexName);
  g_keepMutexes[1] = CreateMutexA(nullptr, FALSE, servicemap::kLayout.mutexName);
  g_log = new ClientRegLog;
  g_log->Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzworld::PutFile(fuzzworld::SystemFile(onlinetable::kFileName), data, size);
  Keys keys = KeysOf(data, size);
  // Today's log starts anew with each input, so that it stays small.
  char path[clientreglog::kNameBufferSize];
  g_log->SetFileDay(static_cast<int32_t>(time(nullptr)));
  if (g_log->BuildFileName(path, sizeof path)) unlink(fuzzworld::PosixPath(path).c_str());
  OnlineInfoTable table;
  if (!table.Init(0)) return 0;
  table.UseLog(g_log);
  // The event queue as it was left: a file the library made.
  if (!table.Service().Init(0)) fuzzworld::Finding("the event queue cannot be opened");
  {
    fuzzworld::ViewTail tail(table.View(), onlinetable::kHeaderSize + table.ViewSlots() * sizeof(OnlineSlot));
    table.StampVersion();
    ReadEverything(table, keys);

    // A registration that is acknowledged is found, with what it stored.
    const char* ip = keys.ip.back().size() <= 18 ? keys.ip.back().c_str() : "10.1.2.3";
    int32_t registered =
        table.RegisterUser(ip, "host", "Fuzz Name", 5, "CARD-F", 0, "IC-F", 1, "EC", "text", 0);
    Require(registered == 0 || registered == OnlineInfoTable::kNoSlot,
            "registration answered a code it has no reason for");
    if (registered != OnlineInfoTable::kNoSlot) {
      OnlineSlot found;
      Require(table.FindByIP(ip, &found, 1) == 1, "an acknowledged registration is not found");
      Require(FieldText(found.cardNo) == "CARD-F" && found.cardType == 5, "a lookup found an older registration");
    }
    Require(table.RemoveUser(ip, 1) == 0, "removal failed");
    if (registered != OnlineInfoTable::kNoSlot) {
      Require(table.QueryUsed(ip, nullptr, nullptr, nullptr) == 0, "a removed user is still found");
    }
    table.RemoveUser(keys.ip[keys.ip.size() / 2].c_str(), 0);
  }
  table.Unmap();
  UnmapViewOfFile(table.Service().File().Header());
  return 0;
}
