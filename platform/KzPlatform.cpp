/*
 * Implements byte swapping between the big-endian device and the host, and thin wrappers over
 * pthreads, POSIX semaphores and lockf. Each primitive's record goes through the same course: an
 * InitialInvalid call marks it empty, Create fills it and marks it valid only on success, and
 * Destroy releases it and marks it empty again. The initial marking must come first, because
 * Destroy reads the mark to decide whether there is something to release. The mutex and condition
 * calls in between use the record without testing its mark.
 */
#include "KzPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// ---- byte order -----------------------------------------------------------
uint32_t DeviceToHostDWORD(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  // The swap is its own inverse, so the same call also converts host to device: 0x12345678 becomes
  // 0x78563412 and back.
  return __builtin_bswap32(v);
#endif
}

uint16_t DeviceToHostWORD(uint16_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap16(v);
#endif
}

void DeviceToHostDWORDPtr(uint32_t *p) {
  uint32_t v;
  // Copying through a local avoids reading the field as an aligned word, as device buffers may
  // hold it at any offset.
  memcpy(&v, p, 4);
  v = DeviceToHostDWORD(v);
  memcpy(p, &v, 4);
}

void DeviceToHostWORDPtr(uint16_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  v = DeviceToHostWORD(v);
  memcpy(p, &v, 2);
}

void DeviceToHostQWORDPtr(void *p) {
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
  uint8_t *b = static_cast<uint8_t *>(p);
  std::reverse(b, b + 8);
#else
  (void)p;
#endif
}

// ---- threads ----------------------------------------------------------------
void InitialInvalidKzThread(KzThreadHandle *h) { *h = 0; }
bool IsValidKzThread(const KzThreadHandle *h) { return *h != 0; }

bool CreateKzThread(KzThreadHandle *h, KzThreadRoutine routine, void *arg, uint32_t *extra) {
  // The extra value is only ever set to 0; on failure the handle keeps its former value.
  if (extra) *extra = 0;
  pthread_t t;
  if (pthread_create(&t, nullptr, routine, arg) != 0) return false;
  *h = t;
  return true;
}

// Only forgets the handle: the thread is neither joined nor stopped. Call WaitKzThread before
// this, or the thread can no longer be joined through the record.
bool DestroyKzThread(KzThreadHandle *h) {
  *h = 0;
  return true;
}

bool WaitKzThread(KzThreadHandle *h) {
  if (*h == 0) return false;
  // The handle stays set after the join, and a thread may be joined only once, so follow with
  // DestroyKzThread rather than a second wait.
  return pthread_join(*h, nullptr) == 0;
}

void ExitKzThread() { pthread_exit(nullptr); }

uint64_t GetCurrentKzThreadId() { return static_cast<uint64_t>(pthread_self()); }
uint32_t GetCurrentKzProcessId() { return static_cast<uint32_t>(getpid()); }

// ---- critical sections ----------------------------------------------------------
void InitialInvalidKzCriticalSection(crit_Info *c) { c->blValid = 0; }
bool IsValidKzCriticalSection(const crit_Info *c) { return c->blValid != 0; }
bool CreateKzCriticalSection(crit_Info *c) {
  if (pthread_mutex_init(&c->mutex, nullptr) != 0) return false;
  c->blValid = 1;
  return true;
}
bool DestroyKzCriticalSection(crit_Info *c) {
  // The mark makes a second destroy do nothing.
  if (c->blValid) pthread_mutex_destroy(&c->mutex);
  c->blValid = 0;
  return true;
}
// Returns the pthread code, so 0 means success here, whereas LockKzMutex returns true for success.
int EnterKzCriticalSection(crit_Info *c) { return pthread_mutex_lock(&c->mutex); }
int LeaveKzCriticalSection(crit_Info *c) { return pthread_mutex_unlock(&c->mutex); }

// ---- mutexes ----------------------------------------------------------------
void InitialInvalidKzMutex(mutex_Info *m) { m->blValid = 0; }
bool IsValidKzMutex(const mutex_Info *m) { return m->blValid != 0; }
bool CreateKzMutex(mutex_Info *m) {
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) return false;
  m->blValid = 1;
  return true;
}
bool DestroyKzMutex(mutex_Info *m) {
  if (m->blValid) pthread_mutex_destroy(&m->mutex);
  m->blValid = 0;
  return true;
}
bool LockKzMutex(mutex_Info *m) { return pthread_mutex_lock(&m->mutex) == 0; }
bool UnlockKzMutex(mutex_Info *m) { return pthread_mutex_unlock(&m->mutex) == 0; }

// ---- conditions -----------------------------------------------------------------
void InitialInvalidKzCondition(cond_Info *c) { c->blValid = 0; }
bool IsValidKzCondition(const cond_Info *c) { return c->blValid != 0; }
bool CreateKzCondition(cond_Info *c) {
  if (pthread_cond_init(&c->cond, nullptr) != 0) return false;
  c->blValid = 1;
  return true;
}
bool DestroyKzCondition(cond_Info *c) {
  if (c->blValid) pthread_cond_destroy(&c->cond);
  c->blValid = 0;
  return true;
}
bool WaitKzCondition(cond_Info *c, mutex_Info *m) {
  // The mutex is released while waiting and held again on return, so the caller must hold it
  // before the call.
  return pthread_cond_wait(&c->cond, &m->mutex) == 0;
}
bool SignalKzCondition(cond_Info *c) { return pthread_cond_signal(&c->cond) == 0; }
bool BroadcastKzCondition(cond_Info *c) { return pthread_cond_broadcast(&c->cond) == 0; }

struct timespec KzConditionDeadline(long sec, long usec, int ms) {
  // The whole seconds of ms are added separately and the rest carries over, keeping tv_nsec below
  // one second. From 10 s and 900000 us, 1250 ms gives 1150000000 ns, hence 12 s and 150000000 ns.
  long long nsec = static_cast<long long>(usec) * 1000 + static_cast<long long>(ms % 1000) * 1000000LL;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec + nsec / 1000000000LL + ms / 1000);
  ts.tv_nsec = static_cast<long>(nsec % 1000000000LL);
  return ts;
}

int TimedWaitKzCondition(cond_Info *c, mutex_Info *m, int ms) {
  // The condition is created with default attributes, whose deadlines are read against the wall
  // clock, so the start time must come from that clock too.
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec ts = KzConditionDeadline(now.tv_sec, now.tv_usec, ms);
  return pthread_cond_timedwait(&c->cond, &m->mutex, &ts);
}

// ---- named semaphores -----------------------------------------------------------
void InitialInvalidKzSemaphore(sem_Info *s) {
  s->pSem = nullptr;
  s->blCreator = 0;
  s->szName[0] = 0;
}
bool IsValidKzSemaphore(const sem_Info *s) { return s->pSem != nullptr; }

bool CreateKzSemaphore(sem_Info *s, const char *name, unsigned initial) {
  if (!name || strlen(name) >= sizeof(s->szName)) return false;
  // Owner-only: the semaphore coordinates this user's own processes.
  sem_t *p = sem_open(name, O_CREAT | O_EXCL, 0600, initial);
  bool creator = true;
  if (p == SEM_FAILED) {
    // When the name already exists it is opened instead; its current count stays and initial has
    // no effect.
    if (errno != EEXIST) return false;
    creator = false;
    p = sem_open(name, 0);
    if (p == SEM_FAILED) return false;
  }
  s->pSem = p;
  s->blCreator = creator ? 1 : 0;
  strcpy(s->szName, name);
  return true;
}

bool DestroyKzSemaphore(sem_Info *s) {
  if (s->pSem) {
    sem_close(s->pSem);
    // Only the creator removes the name. Processes that still have the semaphore open can go on
    // using it, but a later create under that name makes a new one.
    if (s->blCreator) sem_unlink(s->szName);
  }
  InitialInvalidKzSemaphore(s);
  return true;
}

// Does not block: false can mean an empty record as well as a count of 0.
bool TryWaitKzSemaphore(sem_Info *s) { return s->pSem && sem_trywait(s->pSem) == 0; }
bool PostKzSemaphore(sem_Info *s) { return s->pSem && sem_post(s->pSem) == 0; }

// ---- lock files -------------------------------------------------------------------
void InitialInvalidKzLockf(lockf_Info *l) {
  l->fd = -1;
  l->szPath[0] = 0;
}
bool IsValidKzLockf(const lockf_Info *l) { return l->fd != -1; }

bool CreateKzLockf(lockf_Info *l, const char *path) {
  if (!path || strlen(path) >= sizeof(l->szPath)) return false;
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  l->fd = fd;
  strcpy(l->szPath, path);
  return true;
}

bool DestroyKzLockf(lockf_Info *l) {
  // Closing also drops this process's lock on the file; the file itself stays on disk.
  if (l->fd != -1) close(l->fd);
  InitialInvalidKzLockf(l);
  return true;
}

bool LockKzLockf(lockf_Info *l, int seconds, bool useAlarm) {
  (void)useAlarm;  // the polling form serves both
  if (l->fd == -1) return false;
  // lockf counts from the current offset, and length 0 reaches to the end however far the file
  // grows, so starting at 0 covers the whole file. UnlockKzLockf rewinds for the same reason.
  if (lseek(l->fd, 0, SEEK_SET) < 0) return false;
  // The lock belongs to the process, so it does not keep two threads of one process apart.
  if (seconds == 0) return lockf(l->fd, F_LOCK, 0) == 0;
  if (seconds < 0 || seconds >= 2147) return false;
  // One try-lock per 100 ms step; the last pause ends the wait.
  const long long steps = static_cast<long long>(seconds) * 1000000LL / 100000;
  // A wait of 3 seconds makes 30 attempts.
  for (long long i = 0; i < steps; ++i) {
    if (lockf(l->fd, F_TLOCK, 0) == 0) return true;
    // These two codes mean another process holds the lock; other errors end the wait at once.
    if (errno != EAGAIN && errno != EACCES) return false;
    usleep(100000);
  }
  return false;
}

int UnlockKzLockf(lockf_Info *l) {
  if (l->fd == -1) return -1;
  if (lseek(l->fd, 0, SEEK_SET) < 0) return -1;
  return lockf(l->fd, F_ULOCK, 0);
}
