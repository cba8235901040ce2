// Writes the fuzzers' seed corpus: files made by the library itself, in the
// states worth starting from. Usage: make_seed_corpus DIR; it writes
// DIR/table, DIR/service_map, DIR/host_names and DIR/log.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clientregfile.h"
#include "fuzz_world.h"
#include "hostnameset.h"
#include "paramset.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_out;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Seed(const std::string& kind, const std::string& name, const Bytes& bytes) {
  std::string folder = g_out + "/" + kind;
  mkdir(folder.c_str(), 0777);
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

std::string Address(int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; }

void Register(OnlineInfoTable& table, int i) {
  std::string ip = Address(i);
  std::string card = "CARD-" + std::to_string(i);
  table.RegisterUser(ip.c_str(), ("pc-" + std::to_string(i)).c_str(), "Ann Lee", 1 + i % 100, card.c_str(), 0,
                     i % 2 ? "IC-1" : nullptr, 1, "EC", "text", static_cast<uint8_t>(i % 3));
}

void TableSeeds() {
  std::string file = fuzzworld::SystemFile(onlinetable::kFileName);
  {
    OnlineInfoTable table;
    table.Init(0);
    table.StampVersion();
    Seed("table", "new", ReadAll(file));
    for (int i = 0; i < 6; ++i) Register(table, i);
    table.RemoveUser(Address(2).c_str(), 0);
    table.Unmap();
  }
  Bytes users = ReadAll(file);
  Seed("table", "users", users);
  // Older versions' sizes, which the library enlarges, and sizes of no
  // version at all.
  Seed("table", "legacy_60000", Cut(users, 60000));
  Seed("table", "legacy_120000", Cut(users, 120000));
  Seed("table", "short_1000", Cut(users, 1000));
  // Every free slot taken for a deleted one: no end marker anywhere.
  Bytes lost = users;
  for (size_t slot = onlinetable::kHeaderSize; slot < lost.size(); slot += onlinetable::kSlotSize) {
    if (lost[slot] == onlinetable::kFree) lost[slot] = onlinetable::kDeleted;
  }
  Seed("table", "lost_end_marker", lost);
  {
    OnlineInfoTable table;
    table.Init(0);
    for (int i = 0; i < onlinetable::kFullCapacity + 1; ++i) Register(table, i);
    table.Unmap();
  }
  Seed("table", "full", ReadAll(file));
}

template <class Map>
void Unmap(Map& map) {
  UnmapViewOfFile(map.File().Header());
}

void ServiceMapSeeds() {
  std::string file = fuzzworld::SystemFile(servicemap::kLayout.fileName);
  auto append = [](ServiceMap& map, int i) {
    std::string card = "CARD-" + std::to_string(i);
    map.Append(static_cast<uint8_t>(i % 2), Address(i).c_str(), "pc", "Ann Lee", 3, card.c_str(),
               1700000000 + i, i % 2 ? 0 : 1700000100 + i, "IC", 1, "EC", "text");
  };
  HostMachInfo info;
  {
    ServiceMap map;
    map.Init(0);
    Seed("service_map", "new", ReadAll(file));
    for (int i = 0; i < 5; ++i) append(map, i);
    map.TakeNext(&info);
    Seed("service_map", "events", ReadAll(file));
    Seed("service_map", "short_5000", Cut(ReadAll(file), 5000));
    for (int i = 5; i < 1200; ++i) append(map, i);
    Seed("service_map", "full", ReadAll(file));
    for (int i = 0; i < 300; ++i) map.TakeNext(&info);
    Seed("service_map", "wrapped", ReadAll(file));
    Unmap(map);
  }
}

void HostNameSeeds() {
  std::string file = fuzzworld::SystemFile(hostnamemap::kLayout.fileName);
  HostNameMap map;
  map.Init(0);
  Seed("host_names", "new", ReadAll(file));
  for (int i = 0; i < 5; ++i) map.Insert(Address(i).c_str(), ("pc-" + std::to_string(i)).c_str());
  map.Insert(Address(1).c_str(), "fifteen-chars-x");
  Seed("host_names", "names", ReadAll(file));
  Seed("host_names", "short_300", Cut(ReadAll(file), 300));
  for (int i = 5; i < hostnamemap::kRecords; ++i) map.Insert(Address(i).c_str(), "pc");
  Seed("host_names", "full", ReadAll(file));
  for (int i = hostnamemap::kRecords; i < hostnamemap::kRecords + 250; ++i) map.Insert(Address(i).c_str(), "pc");
  Seed("host_names", "wrapped", ReadAll(file));
  Unmap(map);
}

void LogSeeds() {
  ClientRegLog log;
  log.Init();
  char path[clientreglog::kNameBufferSize];
  log.SetFileDay(static_cast<int32_t>(time(nullptr)));
  log.BuildFileName(path, sizeof path);
  std::string file = fuzzworld::PosixPath(path);
  log.OpenDay(true, 0);
  log.Close();
  Seed("log", "header_only", ReadAll(file));
  for (int i = 0; i < 4; ++i) {
    log.WriteRecord("Ann Lee", static_cast<uint8_t>(i), ("CARD-" + std::to_string(i)).c_str(), 0x0100000A + i, "pc", 1,
                    "IC", 0);
  }
  Bytes records = ReadAll(file);
  Seed("log", "records", records);
  Seed("log", "torn_tail", Cut(records, records.size() - 80));
  Seed("log", "torn_header", Cut(records, 60));
  log.AdvanceOffset();
  log.AdvanceOffset();
  Seed("log", "offset_moved", ReadAll(file));
  log.ResetOffset();
  Seed("log", "offset_at_end", ReadAll(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seed_corpus DIR\n");
    return 2;
  }
  g_out = argv[1];
  mkdir(g_out.c_str(), 0777);
  fuzzworld::UsePrivatePrefix();
  TableSeeds();
  ServiceMapSeeds();
  HostNameSeeds();
  LogSeeds();
  return 0;
}
