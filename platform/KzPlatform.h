// Byte order and thread and lock wrappers: the thin portability layer under
// every driver. Multi-byte fields of the device protocol are big-endian; the
// primitives are held in small records with a validity mark so that owners
// can create, test and destroy them in any order.
#ifndef KZPLATFORM_H
#define KZPLATFORM_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/types.h>

// ---- byte order -----------------------------------------------------------
uint32_t DeviceToHostDWORD(uint32_t v);
uint16_t DeviceToHostWORD(uint16_t v);
void DeviceToHostDWORDPtr(uint32_t *p);
void DeviceToHostWORDPtr(uint16_t *p);
void DeviceToHostQWORDPtr(void *p);

// Reads and writes of unaligned big-endian fields in device buffers.
inline uint16_t GetBE16(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t GetBE24(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}
inline uint32_t GetBE32(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void PutBE16(void *p, uint16_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void PutBE24(void *p, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = uint8_t(v >> 16);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v);
}
inline void PutBE32(void *p, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// ---- records ----------------------------------------------------------------
typedef pthread_t KzThreadHandle;  // 0: no thread

struct crit_Info {
  pthread_mutex_t mutex;
  int blValid;
};
struct mutex_Info {
  pthread_mutex_t mutex;
  int blValid;
};
struct cond_Info {
  pthread_cond_t cond;
  int blValid;
};
struct sem_Info {
  sem_t *pSem;       // null when invalid
  int blCreator;     // this process created the name
  char szName[256];
};
struct lockf_Info {
  int fd;            // -1 when invalid
  char szPath[260];
};

typedef void *(*KzThreadRoutine)(void *);

// ---- threads ----------------------------------------------------------------
void InitialInvalidKzThread(KzThreadHandle *h);
bool IsValidKzThread(const KzThreadHandle *h);
bool CreateKzThread(KzThreadHandle *h, KzThreadRoutine routine, void *arg, uint32_t *extra);
bool DestroyKzThread(KzThreadHandle *h);
bool WaitKzThread(KzThreadHandle *h);
[[noreturn]] void ExitKzThread();
uint64_t GetCurrentKzThreadId();
uint32_t GetCurrentKzProcessId();

// ---- critical sections ----------------------------------------------------------
void InitialInvalidKzCriticalSection(crit_Info *c);
bool IsValidKzCriticalSection(const crit_Info *c);
bool CreateKzCriticalSection(crit_Info *c);
bool DestroyKzCriticalSection(crit_Info *c);
int EnterKzCriticalSection(crit_Info *c);
int LeaveKzCriticalSection(crit_Info *c);

// ---- mutexes ----------------------------------------------------------------
void InitialInvalidKzMutex(mutex_Info *m);
bool IsValidKzMutex(const mutex_Info *m);
bool CreateKzMutex(mutex_Info *m);
bool DestroyKzMutex(mutex_Info *m);
bool LockKzMutex(mutex_Info *m);
bool UnlockKzMutex(mutex_Info *m);

// ---- conditions -----------------------------------------------------------------
void InitialInvalidKzCondition(cond_Info *c);
bool IsValidKzCondition(const cond_Info *c);
bool CreateKzCondition(cond_Info *c);
bool DestroyKzCondition(cond_Info *c);
// One wait with the held mutex; callers re-test their condition.
bool WaitKzCondition(cond_Info *c, mutex_Info *m);
bool SignalKzCondition(cond_Info *c);
bool BroadcastKzCondition(cond_Info *c);
// One wait of at most ms milliseconds: 0 when woken, ETIMEDOUT (or another
// platform code) otherwise.
int TimedWaitKzCondition(cond_Info *c, mutex_Info *m, int ms);
// The absolute wall-clock deadline of a wait of ms milliseconds starting at
// (sec, usec).
struct timespec KzConditionDeadline(long sec, long usec, int ms);

// ---- named semaphores -----------------------------------------------------------
void InitialInvalidKzSemaphore(sem_Info *s);
bool IsValidKzSemaphore(const sem_Info *s);
bool CreateKzSemaphore(sem_Info *s, const char *name, unsigned initial);
bool DestroyKzSemaphore(sem_Info *s);
bool TryWaitKzSemaphore(sem_Info *s);
bool PostKzSemaphore(sem_Info *s);

// ---- lock files -------------------------------------------------------------------
void InitialInvalidKzLockf(lockf_Info *l);
bool IsValidKzLockf(const lockf_Info *l);
bool CreateKzLockf(lockf_Info *l, const char *path);
bool DestroyKzLockf(lockf_Info *l);
// seconds == 0: blocking lock. Otherwise try-lock every 100 ms until the
// time is used up (the alarm form takes the same road: no process-wide
// signal handler is installed).
bool LockKzLockf(lockf_Info *l, int seconds, bool useAlarm);
int UnlockKzLockf(lockf_Info *l);

// Scoped holder of a wrapper mutex.
class CKzMutexLock {
 public:
  explicit CKzMutexLock(mutex_Info *m) : m_(m) { LockKzMutex(m_); }
  ~CKzMutexLock() { UnlockKzMutex(m_); }
  CKzMutexLock(const CKzMutexLock &) = delete;
  CKzMutexLock &operator=(const CKzMutexLock &) = delete;

 private:
  mutex_Info *m_;
};

#endif
