// Today's log file, any bytes and any length: walked by day and by path,
// read as the queue (read at the offset, advance, reset), and a record
// appended and read back. The log opens and closes its file around every
// operation, so each input meets it as a new process would.

#include <cstring>
#include <ctime>
#include <string>

#include "clientregfile.h"
#include "fuzz_world.h"

using fuzzworld::Require;

namespace {

ClientRegLog* g_log = nullptr;

// Walks the open file; the card number of the last record, and how many
// there were.
int32_t Walk(ClientRegLog& log, std::string* lastCardNo) {
  int32_t records = 0;
  int32_t pos = log.FirstPos();
  while (pos != 0) {
    int32_t before = pos;
    const ClientRegItem* item = log.NextRecord(&pos);
    if (item == nullptr) break;
    ++records;
    Require(pos == 0 || pos == before + 1, "the walk skipped or repeated a record");
    if (lastCardNo != nullptr) lastCardNo->assign(item->cardNo, strnlen(item->cardNo, sizeof item->cardNo));
  }
  return records;
}

int32_t WholeRecords(int64_t size) {
  if (size < clientreglog::kHeadSize) return 0;
  return static_cast<int32_t>((size - clientreglog::kHeadSize) / clientreglog::kItemSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzworld::UsePrivatePrefix();
  g_log = new ClientRegLog;
  if (!g_log->Init()) fuzzworld::Finding("the log has no lock");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientRegLog& log = *g_log;
  char path[clientreglog::kNameBufferSize];
  log.SetFileDay(static_cast<int32_t>(time(nullptr)));
  if (!log.BuildFileName(path, sizeof path)) fuzzworld::Finding("no name for today's file");
  fuzzworld::PutFile(fuzzworld::PosixPath(path), data, size);
  bool isLog = size >= sizeof(ClientRegFileHead) &&
               memcmp(data, clientreglog::kSignature, sizeof clientreglog::kSignature) == 0;

  // Every whole record is delivered, and nothing of a torn tail.
  Require(log.OpenDay(false, 0) == isLog, "a day's file was taken for what it is not");
  if (isLog) Require(Walk(log, nullptr) == WholeRecords(static_cast<int64_t>(size)), "the walk lost records");
  log.Close();
  Require(log.OpenPath(path) == isLog, "a file was taken for what it is not");
  if (isLog) Require(Walk(log, nullptr) == WholeRecords(static_cast<int64_t>(size)), "the walk lost records");
  log.Close();

  log.ReadAtOffset();
  log.AdvanceOffset();
  log.ReadAtOffset();
  if (log.ResetOffset()) Require(log.ReadAtOffset() == nullptr, "a record waits after the queue was reset");

  // A record written to a sound file is the last one read back.
  bool written = log.WriteRecord("Fuzz Name", 5, "CARD-F", 0x0100007F, "host", 1, "IC-F", 2);
  Require(written == isLog, "a record was written to a file that is no log, or not to one that is");
  if (written) {
    Require(log.OpenPath(path), "the log cannot be opened again");
    std::string last;
    Walk(log, &last);
    Require(last == "CARD-F", "the record written was not read back last");
    log.Close();
  }
  return 0;
}
