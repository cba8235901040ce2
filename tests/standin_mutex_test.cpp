// The stand-in's named mutex behaves as a Windows one: owned by a thread,
// recursive, bounded waits, abandonment, and a life no longer than its
// holders', across real processes.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "standin_testing.h"
#include "support.h"
#include "winapi.h"

using testsupport::Child;
using testsupport::TempPrefix;

namespace {

// Several tests reuse this name. Each fixture builds its own TempPrefix, and
// PrefixesDoNotShareObjects expects objects under different prefixes to be distinct, so one test
// does not meet another test's mutex.
constexpr char kName[] = "_QEL_TEST_MUTEX";

// Runs the wait on a new thread and joins before returning, so the caller reads that thread's
// result. A thread that exits holding the mutex abandons it (see
// ThreadThatDiesHoldingItAbandonsIt), so the helper releases whenever it gained ownership,
// abandoned or not. Later waits then start from a free mutex.
DWORD WaitFromOtherThread(HANDLE mutex, DWORD milliseconds) {
  DWORD result = WAIT_FAILED;
  std::thread other([&] {
    result = WaitForSingleObject(mutex, milliseconds);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  });
  other.join();
  return result;
}

// TearDown clears any fault armed with ArmFault, so a fault left armed by one test cannot fire in
// the next.
class MutexTest : public ::testing::Test {
 protected:
  void TearDown() override { standin::ClearFaults(); }
  // Built anew for each test. As the comment in CopiedPrefixGivesAFreshMutex notes, the most
  // recently constructed TempPrefix is the current one.
  TempPrefix prefix_;
};

}  // namespace

// A child that holds the named mutex until told to let go.
CHILD_ROLE(mutex_hold) {
  // Created without initial ownership and then acquired by waiting. Any result other than
  // WAIT_OBJECT_0, abandonment included, exits with 1.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, args.at(0).c_str());
  if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 1;
  // Tell reports to the parent that the mutex is owned, and Hear blocks until the parent sends a
  // line. Together they let the parent test while the child is known to hold the mutex.
  testsupport::Tell("held");
  testsupport::Hear();
  if (!ReleaseMutex(mutex)) return 2;
  testsupport::Tell("released");
  // The child stays alive, with its handle open, until the parent sends "exit". The parent
  // therefore sees a released mutex rather than one whose holder has gone.
  testsupport::Hear();
  return 0;
}

// A child that adds 1 to a counter file `rounds` times, under the mutex,
// with a read-modify-write that loses updates unless the mutex excludes.
CHILD_ROLE(mutex_count) {
  // Every child is spawned before the parent sends "go" to each one, so all of them contend from
  // the start.
  testsupport::Hear();  // start together
  HANDLE mutex = CreateMutexA(nullptr, FALSE, args.at(0).c_str());
  if (mutex == nullptr) return 1;
  // No O_CREAT: the parent writes the counter file before spawning any child.
  int fd = open(args.at(1).c_str(), O_RDWR);
  int rounds = atoi(args.at(2).c_str());
  for (int i = 0; i < rounds; ++i) {
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 2;
    int value = 0;
    if (pread(fd, &value, sizeof value, 0) != sizeof value) return 3;
    // Yielding between the read and the write widens the race window. Without exclusion, two
    // children could both read 5 and both write 6, losing one update.
    sched_yield();
    ++value;
    if (pwrite(fd, &value, sizeof value, 0) != sizeof value) return 4;
    // Releasing every round lets the children interleave rather than run one after another.
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
  return 0;
}

TEST_F(MutexTest, OwnedByItsThreadAndRecursive) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  // The first acquisition with a zero timeout succeeds. The wait on the next line is a recursive
  // second acquisition by the same thread.
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  // While this thread owns the mutex, another thread times out with both a bounded and a zero
  // timeout.
  EXPECT_EQ(WaitFromOtherThread(mutex, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);

  // A thread that does not own the mutex cannot release it. The failure sets ERROR_NOT_OWNER and
  // leaves the recursion count unchanged.
  std::thread stranger([&] {
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  stranger.join();

  // The two acquisitions need two releases. After the first, the mutex is still owned; after the
  // second, another thread can take it.
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 20), WAIT_TIMEOUT) << "one release per acquisition";
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 20), WAIT_OBJECT_0);
  // The helper thread acquired and released it, so nothing is owned and the release fails.
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(MutexTest, SecondCreateOpensTheSameMutex) {
  HANDLE first = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(second, nullptr);
  // The second create still returns a usable handle to the same object. Only GetLastError tells
  // the two calls apart.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  // Ownership belongs to the thread, not the handle: acquiring through `first` blocks a wait
  // through `second`.
  EXPECT_EQ(WaitFromOtherThread(second, 0), WAIT_TIMEOUT);
  ReleaseMutex(second);  // the owner may release through any handle
  EXPECT_EQ(WaitFromOtherThread(second, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(MutexTest, ThreadThatDiesHoldingItAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  // The holder thread exits without releasing.
  std::thread holder([&] { ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); });
  holder.join();
  // WAIT_ABANDONED still grants ownership, which is why the release on the next line must succeed.
  ASSERT_EQ(WaitForSingleObject(mutex, 500), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(mutex)) << "abandonment hands it over once";
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// Closing the last handle of a mutex that the thread still owns must not
// pull its memory from under the thread's list of held robust mutexes.
TEST_F(MutexTest, ClosingAnOwnedMutexLeavesItsOwnerSound) {
  // `kept` is acquired before `closed` and released after `closed`'s handle is gone. The thread's
  // bookkeeping of held mutexes is therefore used again after the close.
  HANDLE kept = CreateMutexA(nullptr, FALSE, "_QEL_KEPT");
  std::thread owner([&] {
    ASSERT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
    HANDLE closed = CreateMutexA(nullptr, FALSE, "_QEL_CLOSED");
    ASSERT_EQ(WaitForSingleObject(closed, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(closed));
    EXPECT_TRUE(ReleaseMutex(kept));
  });  // exits still owning _QEL_CLOSED
  owner.join();
  EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
  ReleaseMutex(kept);
  HANDLE reopened = CreateMutexA(nullptr, FALSE, "_QEL_CLOSED");
  DWORD waited = WaitForSingleObject(reopened, 500);
  // The test accepts either outcome: the name may open the mutex the exiting thread abandoned, or
  // a new one.
  EXPECT_TRUE(waited == WAIT_ABANDONED || waited == WAIT_OBJECT_0) << waited;
  ReleaseMutex(reopened);
  CloseHandle(reopened);
  CloseHandle(kept);
}

TEST_F(MutexTest, ExcludesAnotherProcessUntilReleased) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  Child child("mutex_hold", {kName});
  ASSERT_EQ(child.ReadLine(), "held");
  // The 100 ms wait must time out while the child holds the mutex.
  EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);
  child.Send("release");
  ASSERT_EQ(child.ReadLine(), "released");
  // The child's "released" reply arrives only after its ReleaseMutex succeeded, so this wait can
  // succeed.
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  child.Send("exit");
  EXPECT_EQ(child.Wait(), 0);
  CloseHandle(mutex);
}

TEST_F(MutexTest, KilledHolderLeavesItAbandonedToTheNextWaiter) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  Child child("mutex_hold", {kName});
  ASSERT_EQ(child.ReadLine(), "held");
  // The parent's own handle keeps the object alive through the kill, so the next waiter sees it
  // abandoned.
  child.Kill();
  child.Wait();
  ASSERT_EQ(WaitForSingleObject(mutex, 500), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(MutexTest, DiesWithItsLastHolder) {
  {
    Child child("mutex_hold", {kName});
    ASSERT_EQ(child.ReadLine(), "held");
    child.Kill();
    child.Wait();
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a fresh mutex, not the dead one";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(MutexTest, CopiedPrefixGivesAFreshMutex) {
  Child child("mutex_hold", {kName});
  ASSERT_EQ(child.ReadLine(), "held");
  // The copy is taken while the child still holds the mutex, so the copied state records an owner
  // from the old prefix.
  TempPrefix copy;  // now the current prefix
  std::string command = "cp -a '" + prefix_.path() + "/kernel' '" + copy.path() + "/'";
  ASSERT_EQ(system(command.c_str()), 0);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_OBJECT_0) << "the copy's lock word has no live owner";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  // Both lines are sent back to back. The child reads them in order and its "released" reply is
  // never read.
  child.Send("release");
  child.Send("exit");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MutexTest, PrefixesDoNotShareObjects) {
  Child child("mutex_hold", {kName});
  ASSERT_EQ(child.ReadLine(), "held");
  // Constructing `other` makes it current, so the same name creates a new object even though the
  // child holds the one under prefix_.
  TempPrefix other;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  child.Send("release");
  child.Send("exit");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MutexTest, ProcessesStartingTogetherShareOneMutex) {
  constexpr int kChildren = 6;
  constexpr int kRounds = 300;
  std::string counter = prefix_.path() + "/counter";
  // The counter starts as sizeof(int) zero bytes. Each child reads and writes it at offset 0.
  testsupport::WriteBytes(counter, std::vector<uint8_t>(sizeof(int), 0));
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>("mutex_count",
                                               std::vector<std::string>{kName, counter, std::to_string(kRounds)}));
  }
  for (auto& child : children) child->Send("go");
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  std::vector<uint8_t> bytes = testsupport::ReadBytes(counter);
  int total = 0;
  memcpy(&total, bytes.data(), sizeof total);
  // The total is exact only if no update was lost: 6 children × 300 rounds = 1800.
  EXPECT_EQ(total, kChildren * kRounds);
}

TEST_F(MutexTest, ArmedWaitFaultTimesOutOrFailsThenRecovers) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  // As the following waits show, this arming lets one wait pass, makes the next return
  // WAIT_TIMEOUT, then lets waits pass again.
  standin::ArmFault(standin::Fault::kMutexWait, 1, 1, WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  // Armed this way, the very next wait fails with WAIT_FAILED.
  standin::ArmFault(standin::Fault::kMutexWait, 0, 1, ERROR_GEN_FAILURE);
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_FAILED);
  // The count is 1 after the second arming, even though a fault also fired under the first arming.
  EXPECT_EQ(standin::FaultsFired(standin::Fault::kMutexWait), 1u);
  CloseHandle(mutex);
}

// Lookups are remembered per thread: a handle closed since, or one of
// another kind, must still be refused rather than followed.
TEST_F(MutexTest, ClosedHandleIsRefusedAfterItWasUsed) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseMutex(mutex));
  // Asking for a file operation on a mutex handle is refused with ERROR_INVALID_HANDLE, even
  // though this thread has just used the handle as a mutex.
  EXPECT_EQ(SetFilePointer(mutex, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER) << "not a file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The refused file lookup does not spoil the handle's later use as a mutex.
  ASSERT_EQ(WaitForSingleObject(mutex, 500), WAIT_OBJECT_0) << "still a mutex";
  ASSERT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(CloseHandle(mutex));
  // After the close, every call on the old handle fails, including a second close.
  EXPECT_EQ(WaitForSingleObject(mutex, 500), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
}
