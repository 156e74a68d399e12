// Family shape of the wrappers, named semaphores, lock files against a second
// process, and the condition deadline.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "KzPlatform.h"

namespace {

// Every family: an invalid record destroys harmlessly, create marks it
// valid, destroy clears the mark, a second destroy is harmless.
template <typename Rec, typename Create>
void CheckFamily(void (*initial)(Rec *), bool (*valid)(const Rec *), Create create, bool (*destroy)(Rec *)) {
  Rec r;
  // The non-zero fill proves that the initial function writes the invalid mark itself; a zeroed
  // record might look invalid by chance.
  memset(&r, 0x5A, sizeof r);
  initial(&r);
  EXPECT_FALSE(valid(&r));
  EXPECT_TRUE(destroy(&r));
  EXPECT_FALSE(valid(&r));
  ASSERT_TRUE(create(&r));
  EXPECT_TRUE(valid(&r));
  EXPECT_TRUE(destroy(&r));
  EXPECT_FALSE(valid(&r));
  EXPECT_TRUE(destroy(&r));
  EXPECT_FALSE(valid(&r));
}

TEST(Platform, EveryFamilyHasTheSameShape) {
  CheckFamily<crit_Info>(InitialInvalidKzCriticalSection, IsValidKzCriticalSection, CreateKzCriticalSection,
                         DestroyKzCriticalSection);
  CheckFamily<mutex_Info>(InitialInvalidKzMutex, IsValidKzMutex, CreateKzMutex, DestroyKzMutex);
  CheckFamily<cond_Info>(InitialInvalidKzCondition, IsValidKzCondition, CreateKzCondition, DestroyKzCondition);
  // Named semaphores are visible to the whole system, so the process id keeps parallel test runs
  // from opening each other's.
  std::string sem = "/kzt-shape-" + std::to_string(getpid());
  // The lambda binds the name and count, because CheckFamily calls create with the record alone.
  // The lock file below is wrapped for the same reason.
  CheckFamily<sem_Info>(InitialInvalidKzSemaphore, IsValidKzSemaphore,
                        [&](sem_Info *s) { return CreateKzSemaphore(s, sem.c_str(), 1); }, DestroyKzSemaphore);
  CheckFamily<lockf_Info>(InitialInvalidKzLockf, IsValidKzLockf,
                          [](lockf_Info *l) { return CreateKzLockf(l, "/tmp/kzt-shape.lock"); }, DestroyKzLockf);
}

std::atomic<int> g_ran{0};
void *Routine(void *arg) {
  g_ran.store(*static_cast<int *>(arg));
  return nullptr;
}

TEST(Platform, ThreadsRunJoinAndAreForgotten) {
  KzThreadHandle h;
  InitialInvalidKzThread(&h);
  EXPECT_FALSE(IsValidKzThread(&h));
  // Waiting on a handle that was never created must fail at once, not join an undefined thread.
  EXPECT_FALSE(WaitKzThread(&h));
  int arg = 42;
  // Starts as 99 so that the 0 expected below can only come from the create call.
  uint32_t extra = 99;
  ASSERT_TRUE(CreateKzThread(&h, Routine, &arg, &extra));
  EXPECT_EQ(extra, 0u);
  EXPECT_TRUE(IsValidKzThread(&h));
  EXPECT_TRUE(WaitKzThread(&h));
  EXPECT_EQ(g_ran.load(), 42);
  EXPECT_TRUE(DestroyKzThread(&h));
  EXPECT_FALSE(IsValidKzThread(&h));
  EXPECT_EQ(GetCurrentKzProcessId(), uint32_t(getpid()));
}

// Follows two records on one name: the first creates the semaphore, the second merely opens it.
// Destroying the second must leave the name in place, and destroying the first must remove it.
TEST(Platform, SemaphoreOfAnotherCreatorKeepsItsName) {
  std::string name = "/kzt-sem-" + std::to_string(getpid());
  sem_Info first, second;
  InitialInvalidKzSemaphore(&first);
  InitialInvalidKzSemaphore(&second);
  ASSERT_TRUE(CreateKzSemaphore(&first, name.c_str(), 1));
  EXPECT_EQ(first.blCreator, 1);
  struct stat st;
  // On Linux a named semaphore appears as a file under /dev/shm, with "sem." in front of the name
  // and without its leading slash. Where there is no such file the mode check is skipped.
  if (stat(("/dev/shm/sem." + name.substr(1)).c_str(), &st) == 0) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // The count of 5 must have no effect on an existing semaphore. The count stays 1, so the first
  // try takes it to 0 and the next one fails, even though it goes through the other record.
  ASSERT_TRUE(CreateKzSemaphore(&second, name.c_str(), 5));  // exists: opened
  EXPECT_EQ(second.blCreator, 0);
  EXPECT_TRUE(TryWaitKzSemaphore(&second));  // the creator's count of 1
  EXPECT_FALSE(TryWaitKzSemaphore(&first));
  EXPECT_TRUE(PostKzSemaphore(&first));
  EXPECT_TRUE(DestroyKzSemaphore(&second));

  // Flags of 0 open an existing name and never create one, so the probe can't bring back a name
  // that was removed.
  sem_t *probe = sem_open(name.c_str(), 0);  // the name is still there
  ASSERT_NE(probe, SEM_FAILED);
  sem_close(probe);
  EXPECT_TRUE(DestroyKzSemaphore(&first));  // the creator removes it
  EXPECT_EQ(sem_open(name.c_str(), 0), SEM_FAILED);

  sem_Info bad;
  InitialInvalidKzSemaphore(&bad);
  EXPECT_FALSE(CreateKzSemaphore(&bad, "/no/slashes/inside", 0));
  EXPECT_FALSE(IsValidKzSemaphore(&bad));
}

TEST(Platform, LockFileIsPrivateAndNoLink) {
  const char *path = "/tmp/kzt-private.lock";
  // A file left by an earlier run would keep its old mode, so it is removed to make the mode
  // checked below that of a fresh creation.
  unlink(path);
  lockf_Info l;
  InitialInvalidKzLockf(&l);
  ASSERT_TRUE(CreateKzLockf(&l, path));
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DestroyKzLockf(&l);

  // The link's target doesn't exist. An open that followed the link while creating would make the
  // target, which the access check below would notice.
  ASSERT_EQ(symlink("/tmp/kzt-target", "/tmp/kzt-link.lock"), 0);
  EXPECT_FALSE(CreateKzLockf(&l, "/tmp/kzt-link.lock"));
  EXPECT_FALSE(IsValidKzLockf(&l));
  EXPECT_NE(access("/tmp/kzt-target", F_OK), 0);  // nothing created behind the link
}

// The child holds the lock while the parent tries to get it. Two pipes, made before the fork so
// that both sides have them, fix the order: the child reports the lock as held, the parent runs
// its timed tries, then tells the child to let go.
TEST(Platform, LockWithTimeOutAgainstASecondProcess) {
  const char *path = "/tmp/kzt-fork.lock";
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Takes the lock, reports, holds it until told to let go.
    lockf_Info l;
    InitialInvalidKzLockf(&l);
    // 'L' means created and locked, 'E' that either step failed; the parent stops the test on
    // anything but 'L'.
    char c = CreateKzLockf(&l, path) && LockKzLockf(&l, 0, false) ? 'L' : 'E';
    (void)!write(toParent[1], &c, 1);
    alarm(30);  // never outlives a lost parent
    (void)!read(toChild[0], &c, 1);
    UnlockKzLockf(&l);
    // _exit skips exit handlers and the flushing of stdio buffers copied by the fork, which could
    // print the parent's pending output twice.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the timed tries can't start before the lock is taken.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');

  lockf_Info l;
  InitialInvalidKzLockf(&l);
  ASSERT_TRUE(CreateKzLockf(&l, path));
  for (bool useAlarm : {false, true}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(LockKzLockf(&l, 1, useAlarm));
    auto waited = std::chrono::steady_clock::now() - t0;
    // Ten tries with a 100 ms pause after each: the whole second is used.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
  }
  // Both timeouts must give false while the child still holds the lock.
  EXPECT_FALSE(LockKzLockf(&l, -1, false));
  EXPECT_FALSE(LockKzLockf(&l, 2147, false));

  c = 'u';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  // Waiting for the child's end ensures the lock is free before the next try. A child killed by
  // its alarm would fail the WIFEXITED check.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(LockKzLockf(&l, 1, false));  // free now
  // Success is 0 here, unlike the bool results of the lock and create calls.
  EXPECT_EQ(UnlockKzLockf(&l), 0);
  DestroyKzLockf(&l);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// The deadline is start time plus wait, with the fraction carried into the seconds: 1000.9 s +
// 1500 ms = 1002.4 s. The last row lands exactly on a full second, 1000.5 + 2.5 = 1003, and must
// give 0 nanoseconds, since a timed wait rejects a value of 1000000000.
TEST(Platform, ConditionDeadlineArithmetic) {
  struct Case {
    long sec, usec;
    int ms;
    long wantSec, wantNsec;
  } cases[] = {
      {1000, 900000, 1500, 1002, 400000000},
      {1000, 0, 0, 1000, 0},
      {1000, 999999, 1, 1001, 999000},
      {1000, 500000, 2500, 1003, 0},
  };
  for (const Case &c : cases) {
    struct timespec ts = KzConditionDeadline(c.sec, c.usec, c.ms);
    EXPECT_EQ(ts.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(ts.tv_nsec, c.wantNsec) << c.ms;
  }
}

TEST(Platform, TimedWaitTimesOutOrWakes) {
  mutex_Info m;
  cond_Info cv;
  InitialInvalidKzMutex(&m);
  InitialInvalidKzCondition(&cv);
  ASSERT_TRUE(CreateKzMutex(&m));
  ASSERT_TRUE(CreateKzCondition(&cv));
  // The mutex must be held when the wait begins; the wait releases it and takes it again before
  // returning, hence the unlock afterwards even on a timeout.
  LockKzMutex(&m);
  EXPECT_EQ(TimedWaitKzCondition(&cv, &m, 20), ETIMEDOUT);
  UnlockKzMutex(&m);

  std::atomic<bool> flag{false};
  KzThreadHandle h;
  // A thread routine gets a single pointer, and a lambda can only become a plain function pointer
  // without captures, so the shared objects travel in this struct. It must outlive the thread,
  // which the join below ensures.
  struct Ctx {
    mutex_Info *m;
    cond_Info *cv;
    std::atomic<bool> *flag;
  } ctx{&m, &cv, &flag};
  ASSERT_TRUE(CreateKzThread(
      &h,
      [](void *p) -> void * {
        Ctx *c = static_cast<Ctx *>(p);
        // Setting the flag and signalling under the mutex means neither can fall between the
        // waiter's check of the flag and the start of its wait.
        CKzMutexLock hold(c->m);
        c->flag->store(true);
        SignalKzCondition(c->cv);
        return nullptr;
      },
      &ctx, nullptr));
  {
    // The thread may signal before this side waits. Testing the flag first covers that case, and
    // the loop covers wakeups without a signal; a timeout or error ends it through rc.
    CKzMutexLock hold(&m);
    int rc = 0;
    while (!flag.load() && rc == 0) rc = TimedWaitKzCondition(&cv, &m, 10000);
    EXPECT_TRUE(flag.load());
  }
  // The thread uses the condition and the mutex, so it is joined before either is destroyed.
  WaitKzThread(&h);
  DestroyKzCondition(&cv);
  DestroyKzMutex(&m);
}

TEST(Platform, PointerFormsReverseInPlace) {
  uint32_t d = 0x11223344;
  DeviceToHostDWORDPtr(&d);
  EXPECT_EQ(d, 0x44332211u);
  uint16_t w = 0xA1B2;
  DeviceToHostWORDPtr(&w);
  EXPECT_EQ(w, 0xB2A1);
  uint8_t buf[6] = {};
  // The two values lie side by side, AB CD EF in bytes 0 to 2 and 12 34 in bytes 3 and 4, so a
  // 16-bit write that strayed backwards would spoil the first.
  PutBE24(buf, 0xABCDEF);
  PutBE16(buf + 3, 0x1234);
  EXPECT_EQ(GetBE24(buf), 0xABCDEFu);
  EXPECT_EQ(GetBE16(buf + 3), 0x1234);
}

}  // namespace
