/*
 * Carries scanner commands and data to a service process through shared memory areas, with a pair
 * of System V message queues for requests and replies. CQNIO turns the transport calls into
 * CQNClient::Io() or InterruptIn(), which lock the area of one pipe, send a request and wait for
 * its reply. Data going out is copied into the area before the request, data coming in is copied
 * from it after the reply and before the unlock. The client must be open before any transfer.
 * Command and data exchanges and the button wait share the queues but keep separate reply types
 * and result codes, so that they can run in different threads.
 */
#include "QNIOLinux.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "QNIOLinux_DirectLink.h"
#include "log/DbgPrint.h"

namespace kz {

// The device table lives with the models (kz_models, linked with this
// library as for the USB listing).
bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *info);

// Indexed by the QN_PIPE_ constants, so the rows must keep their order. The flag marks the areas
// this side writes; OpenPipe() maps those for writing and the others for reading.
const QnPipeInfo kQnPipes[QN_PIPE_COUNT] = {
    {"QNLServiceSHM_ControlIn", QN_CONTROL_AREA_SIZE, false, "/tmp/.QNLServicelockfile_ControlIn"},
    {"QNLServiceSHM_ControlOut", QN_CONTROL_AREA_SIZE, true, "/tmp/.QNLServicelockfile_ControlOut"},
    {"QNLServiceSHM_BulkIn", QN_BULK_AREA_SIZE, false, "/tmp/.QNLServicelockfile_BulkIn"},
    {"QNLServiceSHM_BulkOut", QN_BULK_AREA_SIZE, true, "/tmp/.QNLServicelockfile_BulkOut"},
    {"QNLServiceSHM_InterruptIn", QN_INTERRUPT_AREA_SIZE, false, "/tmp/.QNLServicelockfile_InterruptIn"},
};

namespace {

constexpr uint32_t kLockPollMs = 100;      // the polling lock's step
constexpr uint32_t kSlowPollMs = 100;      // the timed reply wait's step
constexpr uint32_t kFastPollMaxUs = 2000;  // the longest step of a reply wait in an exchange
constexpr uint32_t kResyncWaitMs = 1000;   // for the late reply of a cut-off request
// A reply longer than its 16 bytes of text is taken whole (to this size)
// and refused, so that it cannot stay in the queue.
constexpr size_t kReceiveTextMax = 64;

// The monotonic clock keeps the deadlines built on it from moving when the system time is set.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// A signal makes nanosleep store the remaining time in ts, so the loop sleeps just the rest.
// 100000 us becomes 0 s and 100000000 ns.
void PauseUs(uint32_t us) {
  struct timespec ts = {time_t(us / 1000000u), long(us % 1000000u) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Root or the effective user owns it, group and others cannot write it.
bool TrustedObject(const struct stat &st) {
  // For a matching owner mode 0644 passes, while 0664 is refused for its group write bit.
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Cuts a long text to cap - 1 characters and terminates it. cap must be at least 1, since cap - 1
// would wrap at 0.
void CopyText(char *dst, size_t cap, const char *src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

const char *VerdictText(QnReplyVerdict v) {
  switch (v) {
    case QN_REPLY_OK: return "good";
    case QN_REPLY_PENDING: return "data pending";
    case QN_REPLY_ERROR_STATUS: return "error status";
    case QN_REPLY_WRONG_TYPE: return "wrong type";
    case QN_REPLY_WRONG_SIZE: return "wrong message size";
    case QN_REPLY_TOO_LONG: return "delivered length beyond the request";
  }
  return "?";
}

}  // namespace

bool QnlDeviceFilePath(char *path, size_t size) {
  const char *home = secure_getenv("HOME");
  if (!home || !*home) {
    DbgPrintf(1, " can't find HOME path !!");
    return false;
  }
  // snprintf returns the length the whole path needs, so a path that was cut to fit gives false.
  return snprintf(path, size, "%s/Documents/QNL/QNL.json", home) < int(size);
}

// Vendor 0x1234, product 0xABCD and serial "A/1 b" give "/private/tmp/.lockfile_1234ABCDA_1_b".
// Replacing the slash keeps a serial from naming another directory. A null serial adds nothing and
// a long one is cut at 127 characters.
void QnlLockName(char *out, size_t size, uint16_t vendorId, uint16_t productId, const char *serial) {
  char safe[128];
  size_t n = 0;
  for (; serial && serial[n] && n < sizeof(safe) - 1; ++n) {
    const char c = serial[n];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    safe[n] = plain ? c : '_';
  }
  safe[n] = 0;
  snprintf(out, size, "/private/tmp/.lockfile_%04X%04X%s", vendorId, productId, safe);
}

// ---- client ---------------------------------------------------------------------------------

CQNClient::CQNClient() {
  dwObjState = 6;
  // Close() destroys the lock of every pipe, even one that was never opened, so each lock needs
  // its invalid state from the start.
  for (Pipe &p : pipes) InitialInvalidKzLockf(&p.lock);
}

CQNClient::~CQNClient() { Close(); }

// Both keys come from the same existing file and differ by project number, so the service must use
// the same file to reach the same queues. A failure here leaves what was opened for Open() to
// clean up.
bool CQNClient::OpenQueues(const char *deviceFilePath) {
  const key_t sendKey = ftok(deviceFilePath, QN_SEND_QUEUE_PROJECT);
  const key_t receiveKey = ftok(deviceFilePath, QN_RECEIVE_QUEUE_PROJECT);
  if (sendKey == key_t(-1) || receiveKey == key_t(-1)) {
    DbgPrintf(1, "InitMsgQueue: %s", strerror(errno));
    return false;
  }
  // Open or create; a queue this client creates is removed again at the end.
  auto get = [](key_t key, bool *created) {
    // IPC_EXCL tells a queue made here from one that was already there; *created later decides
    // whether Close() removes it.
    int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
      *created = true;
      return id;
    }
    return errno == EEXIST ? msgget(key, 0600) : -1;
  };
  iSendQueue = get(sendKey, &m_blCreatedSend);
  if (iSendQueue >= 0) iReceiveQueue = get(receiveKey, &m_blCreatedReceive);
  if (iSendQueue < 0 || iReceiveQueue < 0) {
    DbgPrintf(1, "InitMsgQueue: %s", strerror(errno));
    return false;
  }
  return true;
}

// Stores each resource in the pipe as soon as it exists and returns on the first failure without
// releasing it; Open() then calls Close().
bool CQNClient::OpenPipe(int index) {
  const QnPipeInfo &info = kQnPipes[index];
  Pipe &p = pipes[index];
  // Without O_CREAT the area must already exist. O_RDWR is needed for the shared writable mapping
  // of the out pipes.
  p.fd = shm_open(info.shmName, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (p.fd < 0) {
    DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(p.fd, &st) != 0) {
    DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode) || !TrustedObject(st)) {
    DbgPrintf(1, "InitSharedMemory: %s refused: owner %u, mode %03o", info.shmName, unsigned(st.st_uid),
              unsigned(st.st_mode & 0777));
    return false;
  }
  // Checked before mapping, because touching mapped pages beyond the object's end raises SIGBUS.
  if (uint64_t(st.st_size) < info.size) {
    DbgPrintf(1, "InitSharedMemory: %s holds %lld bytes, %u needed", info.shmName, (long long)st.st_size,
              info.size);
    return false;
  }
  void *area = mmap(nullptr, info.size, info.driverWrites ? PROT_WRITE : PROT_READ, MAP_SHARED, p.fd, 0);
  if (area == MAP_FAILED) {
    DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
    return false;
  }
  p.area = static_cast<uint8_t *>(area);
  if (!CreateKzLockf(&p.lock, info.lockPath)) {
    DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
    return false;
  }
  // The lock file has to pass the same type, owner and mode checks as the area, made on the open
  // descriptor so that they apply to the file really in use.
  if (fstat(p.lock.fd, &st) != 0 || !S_ISREG(st.st_mode) || !TrustedObject(st)) {
    DbgPrintf(1, "InitSharedMemory: %s refused: owner %u, mode %03o", info.lockPath, unsigned(st.st_uid),
              unsigned(st.st_mode & 0777));
    return false;
  }
  return true;
}

// Ends with both queues and all pipes open or with nothing open. Closing first releases what an
// earlier Open() left.
bool CQNClient::Open(const char *deviceFilePath) {
  Close();
  bool ok = deviceFilePath && OpenQueues(deviceFilePath);
  for (int i = 0; ok && i < QN_PIPE_COUNT; ++i) ok = OpenPipe(i);
  if (!ok) Close();
  return ok;
}

// Tests each handle before releasing it and resets it afterwards, so it also works on a
// half-opened client and when called twice.
void CQNClient::Close() {
  for (int i = 0; i < QN_PIPE_COUNT; ++i) {
    Pipe &p = pipes[i];
    if (p.area) munmap(p.area, kQnPipes[i].size);
    p.area = nullptr;
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    DestroyKzLockf(&p.lock);
  }
  // Removing a queue destroys it for every process, so one that existed before this client is left
  // in place.
  if (iSendQueue >= 0 && m_blCreatedSend) msgctl(iSendQueue, IPC_RMID, nullptr);
  if (iReceiveQueue >= 0 && m_blCreatedReceive) msgctl(iReceiveQueue, IPC_RMID, nullptr);
  iSendQueue = iReceiveQueue = -1;
  m_blCreatedSend = m_blCreatedReceive = false;
  m_blInterruptPending = false;
}

// Takes two locks: the mutex keeps out other threads, which a lockf lock cannot do because it
// belongs to the whole process, and the file lock keeps out other processes. On failure neither is
// held, so the caller must not call UnlockPipe(). The result code stays at failed even on success
// and has meaning only after false.
bool CQNClient::LockPipe(int index) {
  Pipe &p = pipes[index];
  int &lastIo = LastIo(index == QN_PIPE_INTERRUPT_IN);
  lastIo = KZ_IO_FAILED;
  m_PipeMutex[index].lock();
  // lockf counts from the current file offset, so the offset is set to 0; length 0 then covers the
  // file to its end.
  if (p.lock.fd >= 0 && lseek(p.lock.fd, 0, SEEK_SET) == 0) {
    const uint64_t deadline = NowMs() + uint64_t(lockWaitSeconds) * 1000u;
    for (;;) {
      if (lockf(p.lock.fd, F_TLOCK, 0) == 0) return true;
      const int err = errno;
      // EAGAIN and EACCES mean that another process holds the lock and are worth another try;
      // other errors end the wait at once.
      if ((err != EAGAIN && err != EACCES) || NowMs() >= deadline || Aborted()) {
        DbgPrintf(1, " LockKzLockf non-blocking error(%d) = %s", err, Aborted() ? "aborted" : strerror(err));
        lastIo = Aborted() ? KZ_IO_ABORTED : KZ_IO_FAILED;
        break;
      }
      PauseUs(kLockPollMs * 1000u);
    }
  }
  m_PipeMutex[index].unlock();
  return false;
}

// The file lock goes first. With the mutex released first, another thread could take both locks,
// and this unlock would then drop the file lock it relies on.
void CQNClient::UnlockPipe(int index) {
  UnlockKzLockf(&pipes[index].lock);
  m_PipeMutex[index].unlock();
}

// IPC_NOWAIT makes a full queue an error instead of a block without a deadline. Exchange requests
// are counted as owed replies; button requests are tracked by m_blInterruptPending instead.
bool CQNClient::Send(const msgQN &m) {
  for (;;) {
    if (msgsnd(iSendQueue, &m, QN_MSG_TEXT_SIZE, IPC_NOWAIT) == 0) {
      if (m.mtype != QN_MSG_INTERRUPT_IN) ++m_iOwedReplies;
      return true;
    }
    if (errno != EINTR) break;
  }
  DbgPrintf(1, "msgsnd: %s", strerror(errno));
  return false;
}

// Returns 1 with a message, 0 when waitMs ran out and -1 on an error or abort, with the reason in
// the matching result code. The type just separates button reports from all other replies; callers
// check the exact type afterwards.
int CQNClient::Receive(long type, uint32_t waitMs, msgQN *m, size_t *textBytes, bool pollSlowly) {
  struct {
    long mtype;
    uint8_t mtext[kReceiveTextMax];
  } buf;
  // The exchange's waits take any reply but the button reports, which
  // another thread may be waiting for; the button wait takes those only.
  const bool button = type == QN_MSG_INTERRUPT_IN_REPLY;
  const int flags = IPC_NOWAIT | MSG_NOERROR | (button ? 0 : MSG_EXCEPT);
  const uint64_t deadline = NowMs() + waitMs;
  // The fast wait sleeps 50, 100, 200 us and so on, doubling up to 2000 us: short replies are
  // picked up quickly and long waits cost little processor time.
  uint32_t stepUs = 50;
  for (;;) {
    ssize_t n = msgrcv(iReceiveQueue, &buf, sizeof(buf.mtext), QN_MSG_INTERRUPT_IN_REPLY, flags);
    if (n >= 0) {
      if (!button && m_iOwedReplies > 0) --m_iOwedReplies;
      m->mtype = buf.mtype;
      memset(m->mtext, 0, sizeof(m->mtext));
      // Copies no more than the message holds, while *textBytes keeps the received size. A 20-byte
      // reply thus reports 20 and can be refused for its size.
      memcpy(m->mtext, buf.mtext, std::min<size_t>(size_t(n), sizeof(m->mtext)));
      *textBytes = size_t(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno != ENOMSG) {
      DbgPrintf(1, "msgrcv: %s", strerror(errno));
      LastIo(button) = KZ_IO_FAILED;
      return -1;
    }
    if (Aborted()) {
      DbgPrintf(1, "msgrcv: aborted");
      LastIo(button) = KZ_IO_ABORTED;
      return -1;
    }
    const uint64_t now = NowMs();
    // Tested after a look into the queue, so waitMs 0 still picks up a reply that is already
    // there.
    if (now >= deadline) return 0;
    if (pollSlowly) {
      // The last step is shortened to the time left: with 30 ms to go it sleeps 30 ms, not 100.
      PauseUs(uint32_t(std::min<uint64_t>(kSlowPollMs, deadline - now)) * 1000u);
    } else {
      PauseUs(stepUs);
      stepUs = std::min(stepUs * 2, kFastPollMaxUs);
    }
  }
}

// Called with the pipe locked and just before a new request is sent, so that an old reply is not
// taken for the answer to the new one.
void CQNClient::DropStaleReplies(uint32_t waitMs) {
  struct {
    long mtype;
    uint8_t mtext[kReceiveTextMax];
  } buf;
  // A request of an exchange that was cut off may still wait in the send
  // queue: it is taken back (only the exchange's types; a button request
  // stays). Its reply, if the service took it, is waited for a short while.
  while (m_iOwedReplies > 0 &&
         msgrcv(iSendQueue, &buf, sizeof(buf.mtext), -QN_MSG_BULK_OUT, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    // The negative type in the call above takes messages of types up to QN_MSG_BULK_OUT. A request
    // taken back will get no reply, so it is no longer owed.
    DbgPrintf(1, " unanswered request of type %ld taken back", buf.mtype);
    --m_iOwedReplies;
  }
  // A caller's wait of 5000 ms is cut to 1000 here, one of 300 ms stays 300.
  const uint64_t deadline = NowMs() + std::min(waitMs, kResyncWaitMs);
  for (;;) {
    ssize_t n = msgrcv(iReceiveQueue, &buf, sizeof(buf.mtext), QN_MSG_INTERRUPT_IN_REPLY,
                       IPC_NOWAIT | MSG_NOERROR | MSG_EXCEPT);
    if (n >= 0) {
      DbgPrintf(1, " stale reply of type %ld dropped", buf.mtype);
      if (m_iOwedReplies > 0) --m_iOwedReplies;
      continue;
    }
    if (errno == EINTR) continue;
    // With nothing owed the first look at an empty queue ends the call, so a normal exchange is
    // not delayed.
    if (m_iOwedReplies == 0) return;
    if (errno != ENOMSG || Aborted() || NowMs() >= deadline) {
      DbgPrintf(1, " reply of an earlier request still missing");
      // Given up, so that the next exchange does not wait for the same reply again.
      m_iOwedReplies = 0;
      return;
    }
    PauseUs(200);
  }
}

// Sends one command block; unlike the bulk transfers it is not split, so it must fit the area.
bool CQNClient::ControlOut(const uint8_t *data, uint32_t len, uint32_t waitMs) {
  if (len > kQnPipes[QN_PIPE_CONTROL_OUT].size) {
    DbgPrintf(1, " control out of %u bytes does not fit the area", len);
    return Fail(KZ_IO_FAILED);
  }
  // LockPipe() has already stored the result code, so no Fail() is needed.
  if (!LockPipe(QN_PIPE_CONTROL_OUT)) return false;
  // The bytes must be in place before Send(), since the request tells the service to read them.
  if (len) memcpy(pipes[QN_PIPE_CONTROL_OUT].area, data, len);
  msgQN m;
  m.Clear(QN_MSG_CONTROL_OUT);
  memcpy(m.mtext + 8, QN_CONTROL_OUT_SETUP, sizeof(QN_CONTROL_OUT_SETUP));
  // The length is written low byte first: 12 becomes 0C 00.
  m.mtext[14] = uint8_t(len);  // the setup's length field (12 for a command)
  m.mtext[15] = uint8_t(len >> 8);
  DropStaleReplies(waitMs);
  int io = KZ_IO_FAILED;
  bool ok = false;
  size_t textBytes = 0;
  if (Send(m)) {
    int r = Receive(QN_MSG_CONTROL_OUT_REPLY, waitMs, &m, &textBytes, false);
    if (r == 0) {
      DbgPrintf(1, " control out: no reply within %u ms", waitMs);
      io = KZ_IO_TIMEOUT;
    } else if (r < 0) {
      io = m_iLastIo;
    } else {
      QnReply reply = QNCheckReply(m, textBytes, QN_MSG_CONTROL_OUT_REPLY, UINT32_MAX);
      ok = reply.verdict == QN_REPLY_OK;
      if (!ok) DbgPrintf(1, " control out reply: %s (type %ld, status 0x%08X)", VerdictText(reply.verdict),
                         m.mtype, reply.status);
    }
  }
  // Unlocked after the wait for the reply, so that another sender does not overwrite the area
  // while the service is reading it.
  UnlockPipe(QN_PIPE_CONTROL_OUT);
  return ok || Fail(io);
}

// Splits the data into area-sized pieces, each with its own lock, request and reply; two and a
// half areas of data take three requests. A length of 0 sends nothing and succeeds.
bool CQNClient::BulkOut(const uint8_t *data, uint32_t len, uint32_t waitMs, uint32_t *moved) {
  const uint32_t area = kQnPipes[QN_PIPE_BULK_OUT].size;
  uint32_t sent = 0;
  while (sent < len) {
    const uint32_t n = std::min(len - sent, area);
    if (!LockPipe(QN_PIPE_BULK_OUT)) return false;
    DbgPrintf(2, "send data size = %d", int(n));
    memcpy(pipes[QN_PIPE_BULK_OUT].area, data + sent, n);
    msgQN m;
    m.Clear(QN_MSG_BULK_OUT);
    m.SetLength(n);
    DropStaleReplies(waitMs);
    int io = KZ_IO_FAILED;
    bool ok = false;
    size_t textBytes = 0;
    if (Send(m)) {
      int r = Receive(QN_MSG_BULK_OUT_REPLY, waitMs, &m, &textBytes, false);
      if (r == 0) {
        DbgPrintf(1, " bulk out: no reply within %u ms", waitMs);
        io = KZ_IO_TIMEOUT;
      } else if (r < 0) {
        io = m_iLastIo;
      } else {
        QnReply reply = QNCheckReply(m, textBytes, QN_MSG_BULK_OUT_REPLY, UINT32_MAX);
        ok = reply.verdict == QN_REPLY_OK;
        if (!ok) DbgPrintf(1, " bulk out reply: %s (type %ld, status 0x%08X)", VerdictText(reply.verdict),
                           m.mtype, reply.status);
      }
    }
    UnlockPipe(QN_PIPE_BULK_OUT);
    if (!ok) return Fail(io);
    sent += n;
    // Counts just the pieces the service has confirmed, so after a failure *moved tells how far
    // the transfer came.
    if (moved) *moved = sent;
  }
  return true;
}

// Reads area by area and asks again while the service reports that data is pending. True does not
// mean that len bytes came: a short delivery also succeeds, so the caller has to look at *moved.
bool CQNClient::BulkIn(uint8_t *data, uint32_t len, uint32_t waitMs, uint32_t *moved) {
  const uint32_t area = kQnPipes[QN_PIPE_BULK_IN].size;
  uint32_t got = 0;
  while (got < len) {
    const uint32_t n = std::min(len - got, area);
    // One deadline covers all repeated requests for this piece; the next piece starts a new one.
    const uint64_t deadline = NowMs() + waitMs;
    uint32_t pauseUs = 100;
    uint32_t delivered = 0;
    for (;;) {  // until the service delivers (re-asking while it has nothing yet)
      // Locked anew for each request, which leaves the pipe free during the pauses between them.
      if (!LockPipe(QN_PIPE_BULK_IN)) return false;
      msgQN m;
      m.Clear(QN_MSG_BULK_IN);
      m.SetLength(n);
      DropStaleReplies(waitMs);
      const uint64_t now = NowMs();
      // The time left is clamped to 0, since the unsigned difference would wrap to a huge wait
      // once the deadline has passed.
      const uint32_t left = now >= deadline ? 0 : uint32_t(deadline - now);
      size_t textBytes = 0;
      // Set beforehand because Send() stores no result code of its own; Receive() replaces it when
      // it fails.
      m_iLastIo = KZ_IO_FAILED;
      int r = Send(m) ? Receive(QN_MSG_BULK_IN_REPLY, left, &m, &textBytes, false) : -1;
      QnReply reply{QN_REPLY_ERROR_STATUS, 0, 0};
      if (r > 0) {
        // The reply's data is taken over while the pipe is still locked, before another request
        // can refill the area.
        reply = QNTakeInReply(m, textBytes, QN_MSG_BULK_IN_REPLY, pipes[QN_PIPE_BULK_IN].area, area, data + got, n);
      }
      UnlockPipe(QN_PIPE_BULK_IN);
      if (r == 0) {
        DbgPrintf(1, " bulk in: no reply within %u ms", waitMs);
        return Fail(KZ_IO_TIMEOUT);
      }
      if (r < 0) return false;  // m_iLastIo tells why
      if (reply.verdict == QN_REPLY_OK) {
        delivered = reply.delivered;
        break;
      }
      if (reply.verdict != QN_REPLY_PENDING) {
        DbgPrintf(1, " bulk in reply: %s (type %ld, status 0x%08X, delivered %u of %u)", VerdictText(reply.verdict),
                  m.mtype, reply.status, reply.delivered, n);
        return Fail(KZ_IO_FAILED);
      }
      DbgPrintf(2, "data is pending...");
      if (Aborted()) return Fail(KZ_IO_ABORTED);
      if (NowMs() >= deadline) {
        DbgPrintf(1, " bulk in: still pending after %u ms", waitMs);
        return Fail(KZ_IO_TIMEOUT);
      }
      // The pauses grow from 100 us, doubling up to 2000 us, to keep a slow scan from flooding the
      // queues.
      PauseUs(pauseUs);
      pauseUs = std::min(pauseUs * 2, kFastPollMaxUs);
    }
    got += delivered;
    if (moved) *moved = got;
    if (delivered != n) {
      // A short delivery ends the device's data phase, as a short packet does.
      DbgPrintf(2, "loop receive data size = %d", int(delivered));
      break;
    }
  }
  return true;
}

// The entry for commands and bulk data. It clears *moved and refuses a closed client, missing data
// or a raised abort flag before any lock is taken; the reason for a false return is in
// LastIoResult().
bool CQNClient::Io(long type, uint8_t *data, uint32_t len, uint32_t *moved, uint32_t waitMs) {
  if (moved) *moved = 0;
  if (!IsOpen()) return Fail(KZ_IO_NO_DEVICE);
  if (len && !data) return Fail(KZ_IO_FAILED);
  if (Aborted()) return Fail(KZ_IO_ABORTED);
  m_iLastIo = 0;
  switch (type) {
    case QN_MSG_CONTROL_OUT:
      if (!ControlOut(data, len, waitMs)) return false;
      // A command goes out whole or not at all, so its full length is reported here.
      if (moved) *moved = len;
      return true;
    case QN_MSG_BULK_IN:
      return BulkIn(data, len, waitMs, moved);
    case QN_MSG_BULK_OUT:
      return BulkOut(data, len, waitMs, moved);
    default:
      DbgPrintf(1, " Io not support this message type %d", int(type));
      return Fail(KZ_IO_NOT_SUPPORTED);
  }
}

// Waits for a button report of exactly len bytes. In pending mode a timeout is no error: the call
// returns true with *got 0, and the request stays with the service for the next call to collect.
bool CQNClient::InterruptIn(bool pendingMode, uint32_t waitMs, uint8_t *out, uint32_t len, uint32_t *got) {
  if (got) *got = 0;
  if (!IsOpen()) return FailButton(KZ_IO_NO_DEVICE);
  if (!out || len == 0 || len > kQnPipes[QN_PIPE_INTERRUPT_IN].size) return FailButton(KZ_IO_FAILED);
  if (Aborted()) return FailButton(KZ_IO_ABORTED);
  if (!LockPipe(QN_PIPE_INTERRUPT_IN)) return false;
  bool ok = false;
  int io = KZ_IO_FAILED;
  msgQN m;
  bool sent = true;
  // A request still unanswered from an earlier call is reused, because a second one would bring a
  // second reply.
  if (!pendingMode || !m_blInterruptPending) {
    m.Clear(QN_MSG_INTERRUPT_IN);
    m.SetLength(len);
    sent = Send(m);
    if (sent) m_blInterruptPending = true;
  }
  size_t textBytes = 0;
  // Covers a failed Send(), after which Receive() is not called and could not set the code.
  m_iLastButtonIo = KZ_IO_FAILED;
  int r = sent ? Receive(QN_MSG_INTERRUPT_IN_REPLY, waitMs, &m, &textBytes, true) : -1;
  if (r == 0) {
    if (pendingMode) {
      DbgPrintf(2, " 1 sec timeout...");
      ok = true;
    } else {
      io = KZ_IO_TIMEOUT;
    }
  } else if (r < 0) {
    io = m_iLastButtonIo;
    if (sent) DbgPrintf(1, " error = %s", io == KZ_IO_ABORTED ? "aborted" : strerror(errno));
  } else {
    QnReply reply = QNCheckReply(m, textBytes, QN_MSG_INTERRUPT_IN_REPLY,
                                 std::min(len, kQnPipes[QN_PIPE_INTERRUPT_IN].size));
    // The request still counts as outstanding here, so the next call in pending mode waits without
    // sending another.
    if (reply.verdict == QN_REPLY_PENDING) {
      DbgPrintf(2, "data is pending...");
      ok = true;
    } else {
      // Any other reply, good or bad, uses up the request, and the next call sends a new one.
      m_blInterruptPending = false;
      if (reply.verdict == QN_REPLY_ERROR_STATUS) {
        DbgPrintf(1, "return status = %d", int(reply.status));
      } else if (reply.verdict == QN_REPLY_WRONG_SIZE) {
        DbgPrintf(1, " interrupt reply: %s", VerdictText(reply.verdict));
      } else if (reply.verdict == QN_REPLY_TOO_LONG || reply.delivered != len) {
        DbgPrintf(1, "return wrong data size = %d", int(reply.delivered));
      } else {
        memcpy(out, pipes[QN_PIPE_INTERRUPT_IN].area, len);
        if (got) *got = len;
        ok = true;
      }
    }
  }
  UnlockPipe(QN_PIPE_INTERRUPT_IN);
  return ok || FailButton(io);
}

// ---- transport ---------------------------------------------------------------------------------

CQNIO::CQNIO() : IoObject() {}

// TerminateDevice() leaves the client in place, so it is deleted separately afterwards.
CQNIO::~CQNIO() {
  TerminateDevice();
  DeleteClient();
}

void CQNIO::DeleteClient() {
  delete m_pClient;
  m_pClient = nullptr;
}

// Offers at most one device, the one described by the service's device file. The result is true
// even when none is found, so callers must look at *count. The caller owns the returned array and
// frees it with delete[].
bool CQNIO::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count) {
  DbgPrintf(2, "=>CQNIO::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  QnlDeviceFileEntry e;
  KzDrvDeviceInformation *rec = nullptr;
  // The empty parentheses zero the record, so fields not set below read as 0. A failed allocation
  // is treated like no device.
  if (ReadQnlDeviceFile(&e)) rec = new (std::nothrow) KzDrvDeviceInformation[1]();
  if (rec) {
    rec->Address.usb.wVendorId = e.wVid;
    rec->Address.usb.wProductId = e.wPid;
    rec->dwInterfaceKind = KZ_IF_VIRTUAL_USB;
    rec->wReserved = 0;
    DbgPrintf(2, " device USB ID=%04X:%04X", e.wVid, e.wPid);
    if (!MatchDefaultDeviceArray(rec)) {
      delete[] rec;
      rec = nullptr;
    }
  }
  if (rec) {
    CopyText(rec->szVendorName, sizeof(rec->szVendorName), e.szVendorName);
    CopyText(rec->szModelName, sizeof(rec->szModelName), e.szProductName);
    CopyText(rec->szSerialNumber, sizeof(rec->szSerialNumber), e.szSerialNo);
    CopyText(rec->szServiceAddress, sizeof(rec->szServiceAddress), e.szIpAddr);
    rec->wServicePort = e.wPort;
    // Built from the record's copy of the serial number, which may have been cut, so that the lock
    // name agrees with the serial the caller sees.
    QnlLockName(rec->szLockName, sizeof(rec->szLockName), e.wVid, e.wPid, rec->szSerialNumber);
    DbgPrintf(2, " device info VendorName = %s", rec->szVendorName);
    DbgPrintf(2, " device info ModelName = %s", rec->szModelName);
    DbgPrintf(2, " device info SerialNumber = %s", rec->szSerialNumber);
    DbgPrintf(2, " device info QN Address = %s", rec->szServiceAddress);
    DbgPrintf(2, " device info QN Port = %d", rec->wServicePort);
    DbgPrintf(2, " device info LockName = %s", rec->szLockName);
    if (list) {
      *list = rec;
      if (count) *count = 1;
    } else {
      // Without a list pointer nobody could free the record, and the count stays 0.
      delete[] rec;
    }
  }
  DbgPrintf(2, "<=CQNIO::GetDeviceList");
  return true;
}

// Returns null on failure, and the status is lost with the deleted object. Otherwise the caller
// owns the result.
IoObject *CQNIO::Create(KzDrvDeviceInformation *info) {
  CQNIO *io = new (std::nothrow) CQNIO;
  if (io && !io->InitializeDevice(info)) {
    delete io;
    io = nullptr;
  }
  return io;
}

bool CQNIO::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(2, "=>CQNIO::InitializeDevice");
  // A repeated call starts with a fresh client; the old one closes its queues and areas first.
  DeleteClient();
  bool ok = false;
  char path[512];
  if (!info) {
    SetStatus(KZ_PARAMETER_ERROR);
  } else if (!QnlDeviceFilePath(path, sizeof(path))) {
    SetStatus(KZ_SYSTEM_ERROR);
  } else if ((m_pClient = new (std::nothrow) CQNClient) == nullptr) {
    SetStatus(KZ_NO_MEMORY);
  } else {
    // The client gets the address of this object's flag, so TransportAbort() from another thread
    // ends waits that are already running.
    m_pClient->ShareAbortFlag(&m_blAbort);
    if (m_pClient->Open(path)) {
      // If the base class refuses the device, the client stays open until the next
      // InitializeDevice() or the destructor.
      ok = IoObject::InitializeDevice(info);
    } else {
      DeleteClient();
      SetStatus(KZ_SYSTEM_ERROR);
    }
  }
  DbgPrintf(2, "<=CQNIO::InitializeDevice = %d", ok ? 1 : 0);
  return ok;
}

bool CQNIO::TerminateDevice() {
  DbgPrintf(2, "=>CQNIO::TerminateDevice");
  IoObject::TerminateDevice();
  DbgPrintf(2, "<=CQNIO::TerminateDevice");
  return true;
}

bool CQNIO::CheckDevice() { return true; }

bool CQNIO::DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) {
  if (command == nullptr) return IoObject::DoIo(command, data, inLen, outLen);  // refused there
  const uint8_t *c = command;
  // The log line reads twelve bytes, so the command buffer must hold at least that many.
  DbgPrintf(2, "=>CQNIO::DoIo  cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X", c[0],
            c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
  bool ok;
  // Stops a command without an open client here, with a status, before the base class starts its
  // transfer steps.
  if (!m_pClient || !m_pClient->IsOpen()) {
    DbgPrintf(1, "Not connected.");
    SetStatus(KZ_SYSTEM_ERROR);
    ok = false;
  } else {
    ok = IoObject::DoIo(command, data, inLen, outLen);
  }
  DbgPrintf(2, "<=CQNIO::DoIo ret=%d", ok ? 1 : 0);
  return ok;
}

// Like the other transport calls, returns the number of bytes moved or the client's KZ_IO_ result
// code.
int CQNIO::TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO Send command 12 bytes");
  if (!m_pClient) return KZ_IO_NO_DEVICE;
  if (!m_pClient->Io(QN_MSG_CONTROL_OUT, const_cast<uint8_t *>(command), len, nullptr, timeoutMs))
    return m_pClient->LastIoResult();
  return int(len);
}

int CQNIO::TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO total need to receive data %d bytes", int(len));
  if (!m_pClient) return KZ_IO_NO_DEVICE;
  uint32_t moved = 0;
  // A short delivery is a success and returns fewer bytes than len.
  if (!m_pClient->Io(QN_MSG_BULK_IN, data, len, &moved, timeoutMs)) return m_pClient->LastIoResult();
  return int(moved);
}

int CQNIO::TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO send data %d bytes", int(len));
  if (!m_pClient) return KZ_IO_NO_DEVICE;
  uint32_t moved = 0;
  // On failure the result code is returned and the count of bytes already confirmed is dropped.
  if (!m_pClient->Io(QN_MSG_BULK_OUT, const_cast<uint8_t *>(data), len, &moved, timeoutMs))
    return m_pClient->LastIoResult();
  return int(moved);
}

int CQNIO::TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO receieve status %d bytes", int(len));
  if (!m_pClient) return KZ_IO_NO_DEVICE;
  uint32_t moved = 0;
  // Status bytes come through the same pipe as data, so they must be read after the data phase has
  // ended.
  if (!m_pClient->Io(QN_MSG_BULK_IN, status, len, &moved, timeoutMs)) return m_pClient->LastIoResult();
  return int(moved);
}

int CQNIO::TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!m_pClient) return KZ_IO_NO_DEVICE;
  uint32_t got = 0;
  // Uses pending mode, so a wait without a button report returns 0 bytes and not an error.
  if (!m_pClient->InterruptIn(true, timeoutMs, data, len, &got)) return m_pClient->LastButtonIoResult();
  return int(got);
}

// The flag stays raised until TransportResume(); until then new transfers are refused as well as
// running ones stopped.
void CQNIO::TransportAbort() { m_blAbort.store(true); }
void CQNIO::TransportResume() { m_blAbort.store(false); }

bool CQNIO::GetButtonStatus(uint8_t *out) {
  DbgPrintf(2, "=>CQNIO::GetButtonStatus");
  bool ok = false;
  if (!out) {
    SetStatus(KZ_PARAMETER_ERROR);
  } else {
    // Zeroed first because a timeout or pending report also returns true: eight zero bytes then
    // mean that nothing was reported.
    memset(out, 0, 8);
    ok = m_pClient && m_pClient->InterruptIn(true, CQNClient::kButtonWaitMs, out, 8, nullptr);
    // The abort flag decides between the two codes; a missing client also ends here, as a system
    // error unless an abort is set.
    if (!ok) SetStatus(TransfersAborted() ? KZ_READ_ABORT : KZ_SYSTEM_ERROR);
  }
  DbgPrintf(2, "<=CQNIO::GetButtonStatus");
  return ok;
}

}  // namespace kz
