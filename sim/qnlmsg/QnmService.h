// Stand-in for the local virtual-scanner (QNL) service on its message-queue
// side: owns the two System V queues (keys from the device file's path,
// project ids 77 for the driver's requests and 78 for the replies) and the
// five POSIX shared-memory areas with their lock files, and serves one
// simulated USB device (a sim::UsbFunction) behind them.
//
// A request is a message of type 2 (control out: the command is in the
// control-out area, the setup bytes in text 8..15), 3 (bulk in: text 8..11
// bytes wanted), 4 (bulk out: text 8..11 bytes in the bulk-out area) or 5
// (interrupt in). The reply has the request's type plus 5, its status in
// text 8..11 (0 good, 0x40000000 data pending) and the bytes delivered in
// text 12..15. A bulk in the device cannot answer yet is answered "data
// pending"; an interrupt request waits until the device has a report.
#ifndef SIM_QNLMSG_QNMSERVICE_H
#define SIM_QNLMSG_QNMSERVICE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimUsbFunction.h"

namespace sim {

enum : long {
  kQnmControlOut = 2,
  kQnmBulkIn = 3,
  kQnmBulkOut = 4,
  kQnmInterruptIn = 5,
  kQnmReplyTypeOffset = 5,  // reply type = request type + 5
};

enum : uint32_t {
  kQnmStatusGood = 0,
  kQnmStatusPending = 0x40000000,
  kQnmStatusError = 0x80000001,
};

// The pipes by index: control in, control out, bulk in, bulk out,
// interrupt in.
enum : int { kQnmControlInPipe = 0, kQnmControlOutPipe, kQnmBulkInPipe, kQnmBulkOutPipe, kQnmInterruptInPipe, kQnmPipes };

struct QnmPipeName {
  const char *shmName;
  size_t size;
  const char *lockPath;
};
extern const QnmPipeName kQnmPipeNames[kQnmPipes];

// A reply made wrong on purpose (tests of the driver's checks).
enum class QnmFault {
  None,
  NoReply,        // the request is taken and never answered
  WrongType,      // the reply carries another reply's type
  LongDelivered,  // delivered length `value` (0: one more than asked)
  ShortMessage,   // 12 bytes of text instead of 16
  LongMessage,    // 24 bytes of text
  Pending,        // "data pending" instead of the answer, `repeat` times
  ErrorStatus,    // status kQnmStatusError
  Silent,         // no reply to this or any later request
};

struct QnmServiceOptions {
  uint32_t bulkInLimit = 131072;     // the largest bulk-in delivery
  mode_t areaMode = 0600;            // mode of the shared-memory objects
  int smallPipe = -1;                // testing: this pipe's object is made...
  size_t smallSize = 0;              // ...this small
  bool createQueues = true;          // false: the driver has to create them
};

// One request as the service saw and answered it.
struct QnmRequest {
  long type = 0;
  uint32_t length = 0;            // text 8..11
  uint8_t text[16] = {};
  bool lockHeld = false;          // another open file held the pipe's lock file
  bool replied = false;
  long replyType = 0;
  uint32_t status = 0;
  uint32_t delivered = 0;
};

class QnmService {
 public:
  explicit QnmService(UsbFunction &function, QnmServiceOptions options = QnmServiceOptions());
  ~QnmService();
  QnmService(const QnmService &) = delete;
  QnmService &operator=(const QnmService &) = delete;

  // Creates the queues (unless told not to), the areas and the lock files
  // and serves in a thread. deviceFilePath must exist (the queue keys
  // derive from it).
  bool Start(const std::string &deviceFilePath);
  // Stops serving and removes every object this service created.
  void Stop();

  // The (skip + 1)-th next request of the type gets the fault (Pending:
  // that request and the repeat - 1 re-asks after it).
  void InjectFault(QnmFault fault, long requestType, unsigned skip = 0, uint32_t value = 0, unsigned repeat = 1);
  void ClearFaults();
  // Holds (or gives back) the pipe's lock file from the service's side.
  bool HoldLock(int pipe, bool hold);

  std::vector<QnmRequest> Requests() const;
  void ClearRequests();
  // Waits up to ms until at least n requests have come.
  bool WaitRequests(size_t n, int ms) const;
  int SendQueue() const { return sendQueue_; }
  int ReceiveQueue() const { return receiveQueue_; }

 private:
  struct FaultRule {
    QnmFault fault;
    long type;
    unsigned skip;
    uint32_t value;
    unsigned repeat;
  };
  struct Area {
    int fd = -1;
    uint8_t *map = nullptr;
    size_t size = 0;
    int lockFd = -1;
  };

  void Loop();
  void Handle(long type, const uint8_t *text, size_t textBytes);
  bool ServeInterrupt(bool force);
  struct Message {
    long mtype;
    uint8_t mtext[64];
  };
  // Fills the reply (with the fault) into m and r; false: none is sent.
  bool Reply(QnmRequest &r, long replyType, uint32_t status, uint32_t delivered, QnmFault fault, uint32_t value,
             Message *m, size_t *textBytes);
  bool LockHeldElsewhere(int pipe) const;
  FaultRule TakeFault(long type);
  void Record(const QnmRequest &r);
  bool OpenArea(int pipe);
  void CloseAll();

  UsbFunction &function_;
  QnmServiceOptions options_;
  int sendQueue_ = -1;     // the driver's requests
  int receiveQueue_ = -1;  // the replies
  bool createdSend_ = false, createdReceive_ = false;
  Area areas_[kQnmPipes];
  uint8_t bulkIn_ = 0x81, bulkOut_ = 0x02, interruptIn_ = 0x83;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool silent_ = false;
  // The outstanding interrupt request (its record index) and length.
  bool interruptOpen_ = false;
  uint32_t interruptLength_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable seen_;
  std::vector<QnmRequest> requests_;
  std::vector<FaultRule> faults_;
  FaultRule interruptFault_{QnmFault::None, 0, 0, 0, 0};
};

}  // namespace sim

#endif
