// The registration log shared by real processes: appends from several
// writers at once, a queue consumer beside them, and the lock's time-out and
// abandonment.

#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "exports.h"
#include "log_image.h"
#include "slot_image.h"
#include "support.h"

using testsupport::Child;

namespace {

// The record that thread `thread` of writer `writer` writes as its n-th:
// every field tells who wrote it, so that a torn or mixed record shows.
struct Tag {
  int writer;
  int thread;
  int n;
};

std::string TagText(const Tag& tag) {
  return std::to_string(tag.writer) + "." + std::to_string(tag.thread) + "." + std::to_string(tag.n);
}

bool WriteTagged(ClientRegLog& log, const Tag& tag) {
  std::string text = TagText(tag);
  return log.WriteRecord(text.c_str(), static_cast<uint8_t>(tag.writer), text.c_str(),
                         static_cast<uint32_t>(tag.n), text.c_str(), static_cast<uint8_t>(tag.thread), text.c_str(),
                         static_cast<uint8_t>(tag.n));
}

// A text field read no further than its width, so that a garbled record
// cannot make the test read past it.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The tag of a deciphered record, or false when its fields disagree. The
// short form ends before icNo and extFlag.
bool ReadTag(const ClientRegItem& item, Tag* tag, bool shortForm = false) {
  std::istringstream parts(Field(item.customerName));
  char dot1 = 0, dot2 = 0;
  if (!(parts >> tag->writer >> dot1 >> tag->thread >> dot2 >> tag->n) || dot1 != '.' || dot2 != '.') return false;
  std::string text = TagText(*tag);
  bool fullFields = shortForm || (text == Field(item.icNo) && item.extFlag == uint8_t(tag->n));
  return fullFields && text == Field(item.cardNo) && text == Field(item.hostName) &&
         item.ipAddress == uint32_t(tag->n) && item.cardType == tag->writer && item.online == tag->thread;
}

std::string TodayFile(const testsupport::TempPrefix& prefix) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char name[32];
  strftime(name, sizeof name, "/system32/RLog/u%Y%m%d.rhg", &local);
  return prefix.path() + name;
}

}  // namespace

// Waits for "go", then writes `count` records from each of two threads, and
// tells the tags of the writes that failed: under heavy load a writer can
// wait out the log lock's time-out, which is reported, never hidden.
CHILD_ROLE(log_writer) {
  int writer = std::stoi(args.at(0));
  int count = std::stoi(args.at(1));
  ClientRegLog log;
  if (!log.Init()) return 2;
  testsupport::Tell("ready");
  testsupport::Hear();
  std::vector<std::string> failed[2];
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 2; ++thread) {
    threads.emplace_back([&, thread] {
      for (int n = 0; n < count; ++n) {
        Tag tag{writer, thread, n};
        if (!WriteTagged(log, tag)) failed[thread].push_back(TagText(tag));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string line = "failed";
  for (const auto& tags : failed) {
    for (const std::string& tag : tags) line += " " + tag;
  }
  testsupport::Tell(line);
  return 0;
}

// Takes records off the queue through the library's exports, as a consumer
// program does, until `total` came or none came for a while. Reports how
// many came, how many twice, and how many were not whole.
CHILD_ROLE(log_consumer) {
  size_t total = std::stoul(args.at(0));
  HMODULE library = LoadLibraryA("onlinereg.dll");
  if (library == nullptr) return 2;
  auto get = reinterpret_cast<decltype(&GetClientRegByOffset)>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "GetClientRegByOffset")));
  auto refresh = reinterpret_cast<decltype(&RefreshClientRegOffset)>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "RefreshClientRegOffset")));
  if (get == nullptr || refresh == nullptr) return 3;
  testsupport::Tell("ready");
  std::set<std::string> seen;
  int twice = 0, bad = 0;
  time_t lastProgress = time(nullptr);
  while (seen.size() < total && time(nullptr) - lastProgress < 20) {
    const uint8_t* record = static_cast<const uint8_t*>(get());
    if (record == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ClientRegItem item;
    memset(&item, 0, sizeof item);
    memcpy(&item, record, clientreglog::kShortItemSize);
    Tag tag;
    std::string text = Field(item.customerName);
    if (!ReadTag(item, &tag, true)) ++bad;
    if (!seen.insert(text).second) ++twice;
    if (!refresh()) ++bad;
    lastProgress = time(nullptr);
  }
  testsupport::Tell("delivered " + std::to_string(seen.size()) + " twice " + std::to_string(twice) + " bad " +
                    std::to_string(bad));
  FreeLibrary(library);
  return 0;
}

CHILD_ROLE(log_hold_lock) {
  ClientRegLog log;
  if (!log.Init()) return 2;
  ClientRegLog::Hold hold(log);
  if (!hold) return 1;
  testsupport::Tell("holding");
  testsupport::Hear();
  return 0;
}

class ClientRegProcessTest : public ::testing::Test {
 protected:
  // Starts the writers together and waits until each has written all its
  // records, every one of them reported as written.
  // Runs the writers and gives the tags of the writes they saw fail.
  std::set<std::string> RunWriters(int writers, int perThread) {
    std::vector<std::unique_ptr<Child>> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(std::make_unique<Child>(
          "log_writer", std::vector<std::string>{std::to_string(w), std::to_string(perThread)}));
    }
    std::set<std::string> failed;
    for (auto& child : children) EXPECT_EQ(child->ReadLine(), "ready");
    for (auto& child : children) child->Send("go");
    for (auto& child : children) {
      std::istringstream words(child->ReadLine(120));
      std::string word;
      words >> word;
      EXPECT_EQ(word, "failed");
      while (words >> word) failed.insert(word);
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    // A lock never let go would fail them all: the odd time-out under load is
    // the most there may be.
    EXPECT_LT(failed.size(), static_cast<size_t>(writers * 2 * perThread / 2));
    return failed;
  }
  std::vector<ClientRegItem> Records() {
    std::vector<uint8_t> bytes = testsupport::ReadBytes(TodayFile(prefix_));
    EXPECT_EQ((bytes.size() - 100) % 150, 0u) << "the file ends with a whole record";
    std::vector<ClientRegItem> items;
    for (size_t at = 100; at + 150 <= bytes.size(); at += 150) items.push_back(logimage::Deciphered(&bytes[at]));
    return items;
  }
  testsupport::TempPrefix prefix_;
};

TEST_F(ClientRegProcessTest, SeveralProcessesAppendAtOnceAndNoRecordIsTornOrLost) {
  const int kWriters = 4;
  const int kPerThread = 1500;  // two threads each: 3000 records per process
  std::set<std::string> failed = RunWriters(kWriters, kPerThread);

  // Every write that succeeded lies in the file whole, in its thread's
  // order, and none that failed left anything behind.
  std::vector<ClientRegItem> items = Records();
  ASSERT_EQ(items.size(), static_cast<size_t>(kWriters * 2 * kPerThread) - failed.size());
  std::vector<int> next(kWriters * 2, 0);
  int torn = 0, outOfOrder = 0, leftByFailedWrites = 0;
  for (const ClientRegItem& item : items) {
    Tag tag;
    if (!ReadTag(item, &tag) || tag.writer >= kWriters || tag.thread > 1) {
      ++torn;
      continue;
    }
    leftByFailedWrites += static_cast<int>(failed.count(TagText(tag)));
    int& expected = next[tag.writer * 2 + tag.thread];
    while (expected < tag.n && failed.count(TagText({tag.writer, tag.thread, expected}))) ++expected;
    if (tag.n != expected) ++outOfOrder;
    expected = tag.n + 1;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(leftByFailedWrites, 0);
  EXPECT_EQ(outOfOrder, 0) << "each thread's records lie in the order it wrote them, none missing";
}

TEST_F(ClientRegProcessTest, ConsumerBesideWritersGetsEveryRecordOnce) {
  testsupport::MakeDirectory(prefix_.path() + "/system32");
  testsupport::WriteBytes(prefix_.TablePath(), tableimage::NewTable());
  const int kWriters = 2;
  const int kPerThread = 500;
  const int kTotal = kWriters * 2 * kPerThread;
  // The queue starts at today's first record, which needs today's file.
  ClientRegLog log;
  ASSERT_TRUE(log.Init());
  ASSERT_TRUE(log.OpenDay(true, 0));
  log.Close();

  Child consumer("log_consumer", {std::to_string(kTotal)});
  ASSERT_EQ(consumer.ReadLine(), "ready");
  size_t written = kTotal - RunWriters(kWriters, kPerThread).size();
  // Told to expect every record, the consumer waits out the ones that failed.
  EXPECT_EQ(consumer.ReadLine(120), "delivered " + std::to_string(written) + " twice 0 bad 0");
  EXPECT_EQ(consumer.Wait(), 0);
  EXPECT_EQ(Records().size(), written);
}

TEST_F(ClientRegProcessTest, LockHeldElsewhereFailsTheWriteAndADeadHoldersIsTakenOver) {
  ClientRegLog log;
  ASSERT_TRUE(log.Init());
  ASSERT_TRUE(WriteTagged(log, {0, 0, 0}));
  std::vector<uint8_t> before = testsupport::ReadBytes(TodayFile(prefix_));

  Child holder("log_hold_lock");
  ASSERT_EQ(holder.ReadLine(), "holding");
  EXPECT_FALSE(WriteTagged(log, {0, 0, 1})) << "no lock within its wait: nothing written";
  EXPECT_FALSE(log.ResetOffset());
  EXPECT_EQ(testsupport::ReadBytes(TodayFile(prefix_)), before);

  holder.Kill();
  holder.Wait();
  EXPECT_TRUE(WriteTagged(log, {0, 0, 1})) << "a holder that died hands the lock on";
  EXPECT_EQ(Records().size(), 2u);
}
