/*
 * Serves a UsbFunction through a pair of System V message queues and a set of shared-memory areas,
 * one per pipe. A worker thread takes requests from the send queue; Handle moves data between the
 * device and the area of the request's pipe, and Reply builds the short status message for the
 * receive queue. An interrupt request stays open across turns of the loop until ServeInterrupt has
 * something to answer. The mutex covers the request log and the fault rules, which callers use
 * from other threads. Stop joins the worker before CloseAll takes the queues and mappings away.
 */
#include "QnmService.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace sim {

// Indexed by the pipe constants that PipeOf returns, as is areas_, so the order of the entries has
// to match them.
const QnmPipeName kQnmPipeNames[kQnmPipes] = {
    {"QNLServiceSHM_ControlIn", 64, "/tmp/.QNLServicelockfile_ControlIn"},
    {"QNLServiceSHM_ControlOut", 64, "/tmp/.QNLServicelockfile_ControlOut"},
    {"QNLServiceSHM_BulkIn", 131072, "/tmp/.QNLServicelockfile_BulkIn"},
    {"QNLServiceSHM_BulkOut", 131072, "/tmp/.QNLServicelockfile_BulkOut"},
    {"QNLServiceSHM_InterruptIn", 64, "/tmp/.QNLServicelockfile_InterruptIn"},
};

namespace {

// Words are in host byte order, as both sides share the machine; memcpy avoids a misaligned read.
uint32_t Word(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void SleepUs(unsigned us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// The pipe a request type uses.
int PipeOf(long type) {
  switch (type) {
    case kQnmControlOut: return kQnmControlOutPipe;
    case kQnmBulkIn: return kQnmBulkInPipe;
    case kQnmBulkOut: return kQnmBulkOutPipe;
    case kQnmInterruptIn: return kQnmInterruptInPipe;
  }
  return -1;
}

}  // namespace

QnmService::QnmService(UsbFunction &function, QnmServiceOptions options)
    : function_(function), options_(options) {
  // The endpoints of the first interface that is not of the printer class.
  const std::vector<uint8_t> &c = function_.Descriptors().configuration;
  size_t pos = 0;
  bool inScanner = false;
  while (pos + 2 <= c.size()) {
    const uint8_t len = c[pos], kind = c[pos + 1];
    if (len < 2 || pos + len > c.size()) break;
    if (kind == 4 && len >= 9) {
      // Interface descriptors carry the class in byte 5, and 7 is the printer class. A printer
      // interface is passed over with its endpoints, and the next interface after the chosen one
      // ends the walk.
      if (inScanner) break;
      inScanner = c[pos + 5] != 7;
    } else if (kind == 5 && len >= 7 && inScanner) {
      const uint8_t address = c[pos + 2], attributes = c[pos + 3] & 3;
      // Attribute 2 is bulk and bit 7 of the address gives the direction: address 0x84 becomes
      // bulkIn_, 0x03 becomes bulkOut_.
      if (attributes == 2) (address & 0x80 ? bulkIn_ : bulkOut_) = address;
      if (attributes == 3 && (address & 0x80)) interruptIn_ = address;
    }
    pos += len;
  }
}

QnmService::~QnmService() { Stop(); }

bool QnmService::OpenArea(int pipe) {
  const QnmPipeName &n = kQnmPipeNames[pipe];
  Area &a = areas_[pipe];
  a.size = pipe == options_.smallPipe ? options_.smallSize : n.size;
  // O_EXCL makes Start fail when the name already exists, so two services cannot share an area. It
  // also means that a valid fd marks an area created here, which CloseAll relies on before
  // unlinking.
  a.fd = shm_open(n.shmName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The mode given to shm_open is reduced by the umask; fchmod sets the configured one exactly.
  if (a.fd < 0 || fchmod(a.fd, options_.areaMode) != 0 || ftruncate(a.fd, off_t(a.size)) != 0) return false;
  // mmap rejects a length of 0, so an area configured with size 0 stays unmapped.
  if (a.size) {
    void *m = mmap(nullptr, a.size, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, 0);
    if (m == MAP_FAILED) return false;
    a.map = static_cast<uint8_t *>(m);
  }
  a.lockFd = open(n.lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return a.lockFd >= 0;
}

bool QnmService::Start(const std::string &deviceFilePath) {
  if (thread_.joinable()) return false;
  // ftok derives the keys from the file's identity and the ids 77 and 78, so the file must exist,
  // and a peer has to use the same file and ids to reach these queues.
  const key_t sendKey = ftok(deviceFilePath.c_str(), 77), receiveKey = ftok(deviceFilePath.c_str(), 78);
  if (sendKey == key_t(-1) || receiveKey == key_t(-1)) return false;
  auto get = [this](key_t key, bool *created) {
    // IPC_EXCL separates a queue made here from one that was there before. The flag is kept so
    // that CloseAll removes just the former.
    int id = options_.createQueues ? msgget(key, IPC_CREAT | IPC_EXCL | 0600) : -1;
    if (id >= 0) {
      *created = true;
      return id;
    }
    return msgget(key, 0600);
  };
  sendQueue_ = get(sendKey, &createdSend_);
  receiveQueue_ = get(receiveKey, &createdReceive_);
  bool ok = sendQueue_ >= 0 && receiveQueue_ >= 0;
  for (int i = 0; ok && i < kQnmPipes; ++i) ok = OpenArea(i);
  if (!ok) {
    // Any part may have failed; CloseAll checks each handle and so copes with a half-opened set.
    CloseAll();
    return false;
  }
  stop_ = false;
  thread_ = std::thread(&QnmService::Loop, this);
  return true;
}

void QnmService::CloseAll() {
  for (int i = 0; i < kQnmPipes; ++i) {
    Area &a = areas_[i];
    if (a.map) munmap(a.map, a.size);
    if (a.fd >= 0) {
      close(a.fd);
      shm_unlink(kQnmPipeNames[i].shmName);
    }
    if (a.lockFd >= 0) {
      close(a.lockFd);
      unlink(kQnmPipeNames[i].lockPath);
    }
    // The reset to an empty Area makes a repeated call harmless, as when Stop is followed by the
    // destructor.
    a = Area();
  }
  if (sendQueue_ >= 0 && createdSend_) msgctl(sendQueue_, IPC_RMID, nullptr);
  if (receiveQueue_ >= 0 && createdReceive_) msgctl(receiveQueue_, IPC_RMID, nullptr);
  sendQueue_ = receiveQueue_ = -1;
  createdSend_ = createdReceive_ = false;
}

void QnmService::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseAll();
}

void QnmService::Loop() {
  // The idle sleep doubles from 20 to 40, 80 and so on up to 1000 microseconds, and a message sets
  // it back to 20. Busy transfers are answered quickly while an idle service uses little CPU.
  unsigned idleUs = 20;
  while (!stop_) {
    Message m;
    // Type 0 takes the oldest message of whatever type. IPC_NOWAIT keeps the thread free to see
    // the stop flag and poll interrupts, and MSG_NOERROR cuts an oversized message that would
    // otherwise fail and stay at the head of the queue.
    ssize_t n = msgrcv(sendQueue_, &m, sizeof(m.mtext), 0, IPC_NOWAIT | MSG_NOERROR);
    if (n >= 0) {
      Handle(m.mtype, m.mtext, size_t(n));
      idleUs = 20;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != ENOMSG) break;  // the queue is gone
    if (ServeInterrupt(false)) continue;
    SleepUs(idleUs);
    idleUs = std::min(idleUs * 2, 1000u);
  }
}

bool QnmService::LockHeldElsewhere(int pipe) const {
  const Area &a = areas_[pipe];
  if (a.lockFd < 0) return false;
  struct flock fl;
  // Zeros in l_start and l_len cover the whole file, and open-file-description locks require l_pid
  // to be 0.
  memset(&fl, 0, sizeof(fl));
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An open-file-description query: it sees the driver's lockf lock even
  // from the driver's own process, and not the service's own hold.
  return fcntl(a.lockFd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Does not wait: false means that the lock is held elsewhere, the pipe number is out of range or
// its lock file is not open.
bool QnmService::HoldLock(int pipe, bool hold) {
  if (pipe < 0 || pipe >= kQnmPipes || areas_[pipe].lockFd < 0) return false;
  struct flock fl;
  memset(&fl, 0, sizeof(fl));
  fl.l_type = hold ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(areas_[pipe].lockFd, F_OFD_SETLK, &fl) == 0;
}

// The first rule for the type decides; a skip count above 0 is lowered and spares this request.
QnmService::FaultRule QnmService::TakeFault(long type) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->type != type) continue;
    if (it->skip) {
      --it->skip;
      break;
    }
    FaultRule f = *it;
    // A Pending rule with repeat 3 answers three requests in a row before it is dropped. Other
    // faults are used up at once, whatever their repeat.
    if (f.fault == QnmFault::Pending && it->repeat > 1) {
      --it->repeat;
    } else {
      faults_.erase(it);
    }
    return f;
  }
  return FaultRule{QnmFault::None, type, 0, 0, 0};
}

void QnmService::Record(const QnmRequest &r) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(r);
  seen_.notify_all();
}

// Fills the message and the log entry but sends nothing; false means that no reply is to go out.
bool QnmService::Reply(QnmRequest &r, long replyType, uint32_t status, uint32_t delivered, QnmFault fault,
                       uint32_t value, Message *m, size_t *textBytes) {
  if (silent_ || fault == QnmFault::Silent) {
    // The silence outlasts the request that caused it, since the flag stays set for later replies,
    // while NoReply withholds a single one.
    silent_ = true;
    return false;
  }
  if (fault == QnmFault::NoReply) return false;
  memset(m, 0, sizeof(*m));
  m->mtype = replyType;
  *textBytes = 16;
  switch (fault) {
    case QnmFault::WrongType: m->mtype = replyType == kQnmControlOut + kQnmReplyTypeOffset ? 8 : 7; break;
    // Without an explicit value the count is one above the request, 513 for a length of 512.
    case QnmFault::LongDelivered: delivered = value ? value : r.length + 1; break;
    case QnmFault::ShortMessage: *textBytes = 12; break;
    case QnmFault::LongMessage: *textBytes = 24; break;
    case QnmFault::Pending:
      status = kQnmStatusPending;
      delivered = 0;
      break;
    case QnmFault::ErrorStatus:
      status = kQnmStatusError;
      delivered = 0;
      break;
    default: break;
  }
  memcpy(m->mtext + 8, &status, 4);
  memcpy(m->mtext + 12, &delivered, 4);
  // Filled in after the fault was applied, so the log shows what the driver is sent and not what
  // the device did.
  r.replied = true;
  r.replyType = m->mtype;
  r.status = status;
  r.delivered = delivered;
  return true;
}

void QnmService::Handle(long type, const uint8_t *text, size_t textBytes) {
  QnmRequest r;
  r.type = type;
  memcpy(r.text, text, std::min<size_t>(textBytes, 16));
  // The length is the word at offset 8. For control-out the same bytes begin the setup packet, so
  // that branch takes its length from setup bytes 6 and 7 instead.
  r.length = Word(r.text + 8);
  const int pipe = PipeOf(type);
  r.lockHeld = pipe >= 0 && LockHeldElsewhere(pipe);
  FaultRule f = TakeFault(type);
  const long replyType = type + kQnmReplyTypeOffset;
  uint32_t status = kQnmStatusGood, delivered = 0;

  if (type == kQnmInterruptIn) {
    // Answered when the device has a report; the reply carries the fault.
    r.length = std::min<uint32_t>(r.length, uint32_t(areas_[kQnmInterruptInPipe].size));
    interruptOpen_ = true;
    interruptLength_ = r.length;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      interruptFault_ = f;
    }
    // Must be logged before ServeInterrupt runs, because that searches the log for this entry to
    // note the reply on it.
    Record(r);
    ServeInterrupt(f.fault != QnmFault::None);
    return;
  }
  if (function_.Unplugged() || pipe < 0) {
    status = kQnmStatusError;
  } else if (f.fault == QnmFault::Pending) {
    // "Nothing yet": the device is not asked, so no data go astray.
  } else if (type == kQnmControlOut) {
    const uint8_t *s = r.text + 8;
    const uint16_t value = uint16_t(s[2] | (s[3] << 8)), index = uint16_t(s[4] | (s[5] << 8));
    const size_t len = std::min<size_t>(size_t(s[6] | (s[7] << 8)), areas_[pipe].size);
    int n = function_.ControlOut(s[0], s[1], value, index, areas_[pipe].map, len);
    if (n < 0) status = kQnmStatusError;
    delivered = n < 0 ? 0 : uint32_t(n);
  } else if (type == kQnmBulkIn) {
    // The smallest of request, configured limit and area size, so the device cannot write past the
    // mapping.
    const size_t len = std::min<size_t>({r.length, options_.bulkInLimit, areas_[pipe].size});
    int n = function_.BulkIn(bulkIn_, areas_[pipe].map, len);
    if (n == kUsbPending) {
      // An empty bulk-in is reported to the driver at once, whereas the bulk-out below is retried
      // here every 200 microseconds.
      status = kQnmStatusPending;
    } else if (n < 0) {
      status = kQnmStatusError;
    } else {
      delivered = uint32_t(n);
    }
  } else {
    // Starting from a stall gives a request larger than the area an error status without the
    // device being asked.
    int n = kUsbStall;
    if (r.length <= areas_[pipe].size) {
      while ((n = function_.BulkOut(bulkOut_, areas_[pipe].map, r.length)) == kUsbPending && !stop_) SleepUs(200);
    }
    if (n < 0) status = kQnmStatusError;
    delivered = n < 0 ? 0 : uint32_t(n);
  }
  Message m;
  size_t replyBytes = 0;
  const bool reply = Reply(r, replyType, status, delivered, f.fault, f.value, &m, &replyBytes);
  Record(r);  // noted before the driver can see the reply
  // IPC_NOWAIT drops the reply when the queue is full; blocking here would keep Stop waiting in
  // its join.
  if (reply) msgsnd(receiveQueue_, &m, replyBytes, IPC_NOWAIT);
}

// Returns true when the open request was dealt with in this call, which lets Loop skip its sleep.
// With force the device is not asked, and the injected fault is answered with no data.
bool QnmService::ServeInterrupt(bool force) {
  if (!interruptOpen_) return false;
  Area &a = areas_[kQnmInterruptInPipe];
  FaultRule f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    f = interruptFault_;
  }
  QnmRequest r;
  r.type = kQnmInterruptIn;
  r.length = interruptLength_;
  int n = kUsbPending;
  if (!force) {
    n = function_.InterruptIn(interruptIn_, a.map, interruptLength_);
    if (n == kUsbPending) return false;
  }
  uint32_t status = n < 0 && n != kUsbPending ? kQnmStatusError : kQnmStatusGood;
  // A faulted reply ends the request, except a data-pending one.
  interruptOpen_ = f.fault == QnmFault::Pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The fault applies once. After a Pending reply the request is still open, and the next call
    // delivers a real report.
    interruptFault_ = FaultRule{QnmFault::None, 0, 0, 0, 0};
  }
  Message m;
  size_t textBytes = 0;
  const bool reply = Reply(r, kQnmInterruptIn + kQnmReplyTypeOffset, status, n < 0 ? 0 : uint32_t(n), f.fault,
                           f.value, &m, &textBytes);
  {
    // The reply is noted on the request it answers.
    std::lock_guard<std::mutex> lock(mutex_);
    // Searched from the newest entry, since requests for other pipes may have been logged while
    // this one was waiting.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->type != kQnmInterruptIn || it->replied) continue;
      it->replied = r.replied;
      it->replyType = r.replyType;
      it->status = r.status;
      it->delivered = r.delivered;
      break;
    }
    seen_.notify_all();
  }
  if (reply) msgsnd(receiveQueue_, &m, textBytes, IPC_NOWAIT);
  return true;
}

void QnmService::InjectFault(QnmFault fault, long requestType, unsigned skip, uint32_t value, unsigned repeat) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeat of 0 is raised to 1, so an injected rule applies at least once.
  faults_.push_back(FaultRule{fault, requestType, skip, value, repeat ? repeat : 1});
}

void QnmService::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<QnmRequest> QnmService::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void QnmService::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Counts entries since the last ClearRequests. An interrupt request counts from its arrival,
// before it is answered; false means the time ran out.
bool QnmService::WaitRequests(size_t n, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return seen_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

}  // namespace sim
