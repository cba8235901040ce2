// The checker's self-test: each case damages a fresh copy of a sound run's
// files (or journals) in one way, and the checker must report it.

#include <cstdio>
#include <fstream>
#include <functional>

#include "clientregfile.h"
#include "encryptutil_pub.h"
#include "hostnameset.h"
#include "paramset.h"
#include "slot_image.h"
#include "stress.h"
#include "stress_platform.h"

namespace stress {

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as bytes; a missing file gives an empty vector.
Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The copy being damaged, and what the sound run's check knew.
struct Copy {
  // The root of the copy; its library files sit under system32 there.
  std::string dir;
  // The check of the undamaged run, which tells the damages which addresses they can use.
  const CheckResult& sound;
  std::string System(const std::string& name) const { return dir + "/system32/" + name; }
  std::string Table() const { return System(onlinetable::kFileName); }
  std::string Events() const { return System(servicemap::kLayout.fileName); }
  std::string Hosts() const { return System(hostnamemap::kLayout.fileName); }
  // The last day file the run wrote.
  std::string TodaysLog() const {
    std::vector<std::string> names = LogFileNames(System("RLog"));
    // With no log file in the copy, today's name stands in, so the later read finds an empty file.
    return System("RLog/" + (names.empty() ? TodaysLogFileName() : names.back()));
  }
};

// Byte offset of a slot: position 2 starts at kHeaderSize + 2 * kSlotSize.
size_t SlotOffset(int position) { return onlinetable::kHeaderSize + static_cast<size_t>(position) * onlinetable::kSlotSize; }

OnlineSlot SlotAt(const Bytes& table, int position) {
  OnlineSlot slot;
  // Copied out with memcpy so the slot need not be aligned in the buffer.
  memcpy(&slot, table.data() + SlotOffset(position), sizeof slot);
  return slot;
}
// The first slot with `status`, and for a used one, of `ip` when given.
int FindSlot(const Bytes& table, char status, const std::string& ip = "") {
  for (int position = 0; position < onlinetable::kSlotPositions; ++position) {
    OnlineSlot slot = SlotAt(table, position);
    // strncmp is bounded by the field's size, so an ip field without a terminator still compares.
    if (slot.status == status && (ip.empty() || strncmp(slot.ip, ip.c_str(), sizeof slot.ip) == 0)) return position;
  }
  return -1;
}

// Changes the table through `change`, which may refuse (false).
bool ChangeTable(const Copy& copy, const std::function<bool(Bytes&)>& change) {
  Bytes table = Read(copy.Table());
  // A table of the wrong size, or a change that declines, leaves the file as it was.
  if (table.size() != onlinetable::kFileSize || !change(table)) return false;
  Write(copy.Table(), table);
  return true;
}

// Changes the first fixed-size record after `header` that `change` accepts, writes the file and
// returns true; false when none is accepted. A trailing part-record is never visited: with a
// header of 8, records of 20 and 50 bytes, records 0 (ending at 28) and 1 (ending at 48) are seen
// and record 2 (ending at 68) is not.
template <class Record>
bool ChangeRecord(const std::string& path, size_t header, const std::function<bool(Record&, int)>& change) {
  Bytes bytes = Read(path);
  for (int i = 0; header + (i + 1) * sizeof(Record) <= bytes.size(); ++i) {
    Record record;
    memcpy(&record, bytes.data() + header + i * sizeof(Record), sizeof record);
    if (change(record, i)) {
      memcpy(bytes.data() + header + i * sizeof(Record), &record, sizeof record);
      Write(path, bytes);
      return true;
    }
  }
  return false;
}

bool ChangeLog(const Copy& copy, const std::function<bool(Bytes&)>& change) {
  Bytes log = Read(copy.TodaysLog());
  // A log shorter than kFirstRecordEnd bytes is left alone and reported as nothing to damage.
  if (log.size() < static_cast<size_t>(clientreglog::kFirstRecordEnd) || !change(log)) return false;
  Write(copy.TodaysLog(), log);
  return true;
}

struct Damage {
  const char* name;
  // The violation must contain this text for the damage to count as caught.
  const char* caughtAs;  // a piece of the violation that tells it was caught
  // Returns false when the run holds nothing it can damage, and then the case counts as missed.
  std::function<bool(const Copy&)> apply;
};

const std::vector<Damage>& Damages() {
  // Built once on first use.
  static const std::vector<Damage> damages = {
      {"table cut short", "table: size",
       [](const Copy& c) {
         Bytes table = Read(c.Table());
         // Leaves the table one slot's worth of bytes short, so its size is wrong.
         table.resize(table.size() - onlinetable::kSlotSize);
         Write(c.Table(), table);
         return true;
       }},
      {"version tag changed", "version tag",
       [](const Copy& c) {
         return ChangeTable(c, [](Bytes& t) {
           // Overwrites the fifth byte of the version tag with '9'.
           t[offsetof(OnlineTableHeader, versionTag) + 4] = '9';
           return true;
         });
       }},
      {"a used slot torn", "torn",
       [](const Copy& c) {
         return ChangeTable(c, [](Bytes& t) {
           int position = FindSlot(t, onlinetable::kUsed);
           if (position < 0) return false;
           // Flips bit 0x20 in the third byte of the customer name, so the slot's fields no longer
           // match FieldsOf for its address.
           t[SlotOffset(position) + offsetof(OnlineSlot, customerName) + 2] ^= 0x20;
           return true;
         });
       }},
      {"a status byte of no meaning", "status byte",
       [](const Copy& c) {
         return ChangeTable(c, [](Bytes& t) {
           // The status is the slot's first byte: slot 0 gets one no status value uses.
           t[SlotOffset(0)] = 'x';
           return true;
         });
       }},
      {"an acknowledged registration lost", "registration was acknowledged",
       [](const Copy& c) {
         // Needs an address whose last acknowledged change was a registration; its slot is marked
         // deleted.
         if (c.sound.definitelyRegistered.empty()) return false;
         std::string ip = IpOf(c.sound.definitelyRegistered.front());
         return ChangeTable(c, [&](Bytes& t) {
           int position = FindSlot(t, onlinetable::kUsed, ip);
           if (position < 0) return false;
           t[SlotOffset(position)] = onlinetable::kDeleted;
           return true;
         });
       }},
      {"an acknowledged removal undone", "removal was acknowledged",
       [](const Copy& c) {
         if (c.sound.definitelyRemoved.empty()) return false;
         // The first address whose removal was acknowledged, with the login time it held before.
         auto removed = c.sound.definitelyRemoved.front();
         return ChangeTable(c, [&](Bytes& t) {
           int position = FindSlot(t, onlinetable::kFree);
           if (position < 0) return false;
           // A whole slot of that address, with a time it really had once.
           UserFields f = FieldsOf(removed.first);
           tableimage::PutSlot(t, position,
                               tableimage::MakeSlot({onlinetable::kUsed, f.ip.c_str(), f.hostName.c_str(),
                                                     f.customerName.c_str(), f.cardType, f.cardNo.c_str(),
                                                     f.icNo.c_str(), removed.second, f.limitUse, 0, f.extFlag,
                                                     f.extCode.c_str(), f.extText.c_str()}));
           return true;
         });
       }},
      {"an address in two slots", "slots",
       [](const Copy& c) {
         if (c.sound.definitelyRegistered.empty()) return false;
         std::string ip = IpOf(c.sound.definitelyRegistered.front());
         return ChangeTable(c, [&](Bytes& t) {
           int used = FindSlot(t, onlinetable::kUsed, ip);
           int free = FindSlot(t, onlinetable::kFree);
           if (used < 0 || free < 0) return false;
           // The copy of the used slot goes into the first free one, so the address holds two
           // slots.
           tableimage::PutSlot(t, free, SlotAt(t, used));
           return true;
         });
       }},
      {"a login time no call passed", "traces to no registration",
       [](const Copy& c) {
         return ChangeTable(c, [](Bytes& t) {
           int position = FindSlot(t, onlinetable::kUsed);
           if (position < 0) return false;
           OnlineSlot slot = SlotAt(t, position);
           int worker;
           uint32_t seq;
           // A login time that does not decode to a worker cannot be retargeted, so this case
           // declines.
           if (!DecodeTime(slot.loginTime, &worker, &seq)) return false;
           // Keeps the worker but takes the last seq of its range: worker 2 gives 1400000000 + 2 *
           // 20000000 + 19999999 = 1459999999.
           slot.loginTime = TimeOf(worker, kTimesPerWorker - 1);
           tableimage::PutSlot(t, position, slot);
           return true;
         });
       }},
      {"event positions out of range", "writePos",
       [](const Copy& c) {
         Bytes events = Read(c.Events());
         if (events.size() < sizeof(ServiceMapHeader)) return false;
         // kRecords is one past the last record index.
         int32_t beyond = servicemap::kRecords;
         memcpy(events.data() + offsetof(ServiceMapHeader, writePos), &beyond, sizeof beyond);
         Write(c.Events(), events);
         return true;
       }},
      {"an event torn", "torn",
       [](const Copy& c) {
         Bytes events = Read(c.Events());
         int32_t writePos;
         // The first four bytes of the events file are read as writePos.
         memcpy(&writePos, events.data(), sizeof writePos);
         return ChangeRecord<HostMachRecord>(c.Events(), sizeof(ServiceMapHeader), [&](HostMachRecord& r, int i) {
           // Skips the record at writePos and empty ones, then flips the low bit of the second
           // card-number byte of the first other record.
           if (i == writePos || r.ip[0] == 0) return false;
           r.cardNo[1] ^= 0x01;
           return true;
         });
       }},
      {"an event taken twice", "taken twice",
       [](const Copy& c) {
         // Finds the first journal line with " take_event " and " E " and appends it again to the
         // same journal, so one event shows up as taken twice.
         for (int w = 0; w < kMaxWorkers; ++w) {
           std::ifstream in(JournalPath(c.dir, w));
           std::string line;
           while (std::getline(in, line)) {
             if (line.find(" take_event ") == std::string::npos || line.find(" E ") == std::string::npos) continue;
             // The journal is closed for reading before it is reopened for appending.
             in.close();
             std::ofstream out(JournalPath(c.dir, w), std::ios::app);
             out << line << "\n";
             return true;
           }
         }
         return false;
       }},
      {"a host name no call set", "set by no call",
       [](const Copy& c) {
         return ChangeRecord<HostNameRecord>(c.Hosts(), sizeof(HostNameHeader), [](HostNameRecord& r, int) {
           // The first record with an address gets its host name's second character changed to
           // 'x'.
           if (r.ip[0] == 0) return false;
           r.hostName[1] = 'x';
           return true;
         });
       }},
      {"a host address live twice", "live twice",
       [](const Copy& c) {
         Bytes hosts = Read(c.Hosts());
         HostNameRecord live{};
         bool found = false;
         bool copied = ChangeRecord<HostNameRecord>(c.Hosts(), sizeof(HostNameHeader), [&](HostNameRecord& r, int) {
           // The first live record is remembered but left unchanged (false); the first empty
           // record after it then receives a copy.
           if (!found && r.ip[0] != 0) {
             live = r;
             found = true;
             return false;
           }
           if (!found || r.ip[0] != 0) return false;
           r = live;
           return true;
         });
         return copied;
       }},
      {"host nextPos out of range", "nextPos",
       [](const Copy& c) {
         Bytes hosts = Read(c.Hosts());
         if (hosts.size() < sizeof(HostNameHeader)) return false;
         // -1 lies below every valid position.
         int32_t wrong = -1;
         memcpy(hosts.data() + offsetof(HostNameHeader, nextPos), &wrong, sizeof wrong);
         Write(c.Hosts(), hosts);
         return true;
       }},
      {"a log file with part of a record", "100 + k*150",
       [](const Copy& c) {
         return ChangeLog(c, [](Bytes& log) {
           // Seven extra bytes leave the file no longer a head plus whole records.
           log.insert(log.end(), 7, 0x55);
           return true;
         });
       }},
      {"readOffset off a record boundary", "record boundary",
       [](const Copy& c) {
         return ChangeLog(c, [](Bytes& log) {
           // One byte past the head, inside the first record rather than at its start.
           int32_t offset = clientreglog::kHeadSize + 1;
           memcpy(log.data() + offsetof(ClientRegFileHead, readOffset), &offset, sizeof offset);
           return true;
         });
       }},
      {"a log signature damaged", "signature",
       [](const Copy& c) {
         return ChangeLog(c, [](Bytes& log) {
           // Flips the low bit of the log's first byte, its signature.
           log[0] ^= 0x01;
           return true;
         });
       }},
      {"a log record torn", "log u",
       [](const Copy& c) {
         return ChangeLog(c, [](Bytes& log) {
           // Flips bit 0x10 at byte 40 of the first record.
           log[clientreglog::kHeadSize + 40] ^= 0x10;
           return true;
         });
       }},
      {"an address's logged registrations lost", "registration records",
       [](const Copy& c) {
         // Needs an address whose registrations were acknowledged as logged; every record of it
         // with online set to 1 is dropped.
         if (c.sound.loggedAddresses.empty()) return false;
         std::string ip = IpOf(c.sound.loggedAddresses.front());
         std::string path = c.TodaysLog();
         Bytes log = Read(path);
         if (log.size() < static_cast<size_t>(clientreglog::kHeadSize)) return false;
         Bytes kept(log.begin(), log.begin() + clientreglog::kHeadSize);
         Rc4Cipher cipher;
         for (size_t at = clientreglog::kHeadSize; at + clientreglog::kItemSize <= log.size(); at += clientreglog::kItemSize) {
           ClientRegItem item;
           // Each record is decrypted only to read its address and online flag; the kept records
           // are copied in their encrypted form.
           cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, log.data() + at, clientreglog::kItemSize,
                        reinterpret_cast<uint8_t*>(&item), sizeof item);
           if (IpOfPacked(item.ipAddress) == ip && item.online == 1) continue;
           // Bytes after the last whole record are not kept.
           kept.insert(kept.end(), log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(at) + clientreglog::kItemSize);
         }
         int32_t zero = 0;
         // readOffset is zeroed, since the old value counted records that are gone.
         memcpy(kept.data() + offsetof(ClientRegFileHead, readOffset), &zero, sizeof zero);
         Write(path, kept);
         return true;
       }},
  };
  return damages;
}

// Copies what the checker reads: the run folder's journals and the
// library's files.
bool CopyRun(const std::string& runDir, const std::string& systemDir, const std::string& copyDir) {
  // The config gives how many journals to copy.
  RunConfig config;
  if (!ReadConfig(runDir, &config) || !MakeDirectory(copyDir) || !MakeDirectory(copyDir + "/system32") ||
      !MakeDirectory(copyDir + "/system32/RLog"))
    return false;
  // Once one copy fails, && skips the rest and the result stays false.
  bool copied = CopyOneFile(runDir + "/run.txt", copyDir + "/run.txt");
  for (int w = 0; w < config.workers; ++w) copied = copied && CopyOneFile(JournalPath(runDir, w), JournalPath(copyDir, w));
  // The cuts file is copied only when the run wrote one.
  if (FileExists(CutsPath(runDir))) copied = copied && CopyOneFile(CutsPath(runDir), CutsPath(copyDir));
  for (const char* name : {onlinetable::kFileName, servicemap::kLayout.fileName, hostnamemap::kLayout.fileName})
    copied = copied && CopyOneFile(systemDir + "/" + name, copyDir + "/system32/" + name);
  for (const std::string& name : LogFileNames(systemDir + "/RLog"))
    copied = copied && CopyOneFile(systemDir + "/RLog/" + name, copyDir + "/system32/RLog/" + name);
  return copied;
}

}  // namespace

int RunSelfTest(const std::string& runDir, const std::string& system, const std::string& tool) {
  // The undamaged run is checked first, with the tool, and must have no violations.
  CheckResult sound = CheckRun(runDir, system, system + "/RLog", tool);
  if (!sound.violations.empty()) {
    printf("selftest: the run to damage is not sound\n");
    return 1;
  }
  int missed = 0, number = 0;
  for (const Damage& damage : Damages()) {
    // Each case gets its own folder beside the run, numbered from 1; anything left from an earlier
    // self-test is removed first.
    std::string copyDir = runDir + "-damaged-" + std::to_string(++number);
    RemoveTree(copyDir);
    Copy copy{copyDir, sound};
    bool caught = false;
    std::string said;
    if (!CopyRun(runDir, system, copyDir)) {
      said = "cannot copy the run";
    } else if (!damage.apply(copy)) {
      said = "the run has nothing to damage this way";
    } else {
      std::string copied = copyDir + "/system32";
      // The damaged copy is checked without the tool, since the tool reads the host's files and
      // not the copy.
      CheckResult result = CheckRun(copyDir, copied, copied + "/RLog", "");
      for (const std::string& text : result.violations) {
        // A violation caught for another reason does not count; only one containing caughtAs does.
        if (text.find(damage.caughtAs) == std::string::npos) continue;
        caught = true;
        said = text;
        break;
      }
      // When missed, this tells either that the checker found nothing or the first thing it found
      // instead.
      if (!caught) said = result.violations.empty() ? "no violation" : "only: " + result.violations.front();
    }
    // The copy is removed whether the case was caught or not.
    RemoveTree(copyDir);
    printf("selftest: %-42s %s: %s\n", damage.name, caught ? "caught" : "MISSED", said.c_str());
    if (!caught) ++missed;
  }
  printf("selftest: %zu damages, %d missed\n", Damages().size(), missed);
  fflush(stdout);
  // 1 when any case, including one with nothing to damage, was missed.
  return missed == 0 ? 0 : 1;
}

}  // namespace stress
