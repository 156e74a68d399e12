// Message-queue link to the virtual-scanner (QNL) service on this machine:
// requests go as small messages on two System V message queues (keys
// derived from the service's device file), the data through five POSIX
// shared-memory areas, each transfer under its pipe's lock file. The
// transport table does not list this transport; it is built with its
// listing function and factory.
#ifndef KZ_QNIOLINUX_H
#define KZ_QNIOLINUX_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "IoObject.h"
#include "KzStatus.h"
#include "QnMessage.h"
#include "platform/KzPlatform.h"

namespace kz {

// The ftok project ids of the queues, with the device file's path.
enum : int {
  QN_SEND_QUEUE_PROJECT = 77,     // the driver's requests
  QN_RECEIVE_QUEUE_PROJECT = 78,  // the service's replies
};

// The five pipes, in the order they are set up.
enum QnPipe : int {
  QN_PIPE_CONTROL_IN = 0,
  QN_PIPE_CONTROL_OUT,
  QN_PIPE_BULK_IN,
  QN_PIPE_BULK_OUT,
  QN_PIPE_INTERRUPT_IN,
  QN_PIPE_COUNT
};

constexpr uint32_t QN_CONTROL_AREA_SIZE = 64;
constexpr uint32_t QN_BULK_AREA_SIZE = 131072;
constexpr uint32_t QN_INTERRUPT_AREA_SIZE = 64;

struct QnPipeInfo {
  const char *shmName;   // the service creates the object
  uint32_t size;
  bool driverWrites;     // mapped for writing, else for reading
  const char *lockPath;
};
extern const QnPipeInfo kQnPipes[QN_PIPE_COUNT];

// The client half of the link.
class CQNClient : public KZObj {
 public:
  static constexpr int kLockWaitSeconds = 30;
  static constexpr uint32_t kButtonWaitMs = 1000;

  CQNClient();
  ~CQNClient();
  CQNClient(const CQNClient &) = delete;
  CQNClient &operator=(const CQNClient &) = delete;

  // Queues from the device file's path, then the five areas and their lock
  // files. Queues are created (mode 0600) when missing; an area is used
  // only when it belongs to the effective user or root, is not writable by
  // group or others and holds its pipe's size; a lock file only when it is
  // no symbolic link and passes the same owner and mode test. False (with
  // "InitMsgQueue: %s" or "InitSharedMemory: %s" logged) otherwise; what
  // was set up is torn down again.
  bool Open(const char *deviceFilePath);
  // Unmaps and closes every area and lock file, and removes the queues
  // this client created; the service's objects stay.
  void Close();
  bool IsOpen() const { return iSendQueue >= 0 && iReceiveQueue >= 0; }

  // One transfer: QN_MSG_CONTROL_OUT (len at most the control-out area),
  // QN_MSG_BULK_IN or QN_MSG_BULK_OUT, cut into requests of at most the
  // bulk area. A bulk in ends early when a reply delivers less than asked;
  // *moved (may be null) receives the bytes moved. waitMs bounds the wait
  // for each reply and the re-asking while the service reports data
  // pending.
  bool Io(long type, uint8_t *data, uint32_t len, uint32_t *moved, uint32_t waitMs);
  // One button report of exactly len bytes into out. Pending mode: a
  // request is sent only when none is outstanding; no reply within waitMs
  // (or a data-pending reply) leaves it outstanding and succeeds with
  // *got = 0. Otherwise every call sends a request and no reply within
  // waitMs fails.
  bool InterruptIn(bool pendingMode, uint32_t waitMs, uint8_t *out, uint32_t len, uint32_t *got);

  // Ends every wait of this client at once (a transfer under way fails
  // with KZ_IO_ABORTED) and refuses later transfers until Resume. With a
  // shared flag set, that flag aborts the client too.
  void Abort() { m_blAbort.store(true); }
  void Resume() { m_blAbort.store(false); }
  void ShareAbortFlag(const std::atomic<bool> *flag) { m_pSharedAbort = flag; }
  bool Aborted() const { return m_blAbort.load() || (m_pSharedAbort && m_pSharedAbort->load()); }

  // KZ_IO_* result of the last failed transfer of Io, and of InterruptIn
  // (which other threads may call beside Io).
  int LastIoResult() const { return m_iLastIo; }
  int LastButtonIoResult() const { return m_iLastButtonIo; }
  bool InterruptOutstanding() const { return m_blInterruptPending; }

  int32_t iSendQueue = -1;
  int32_t iReceiveQueue = -1;
  struct Pipe {
    int fd = -1;
    uint8_t *area = nullptr;
    lockf_Info lock;
  };
  Pipe pipes[QN_PIPE_COUNT];
  // Seconds of the polling lock-file wait.
  int lockWaitSeconds = kLockWaitSeconds;

 private:
  bool OpenQueues(const char *deviceFilePath);
  bool OpenPipe(int index);
  bool LockPipe(int index);
  void UnlockPipe(int index);
  bool Send(const msgQN &m);
  // Waits up to waitMs for the reply of the type, polling the receive
  // queue. 1: a reply in m (textBytes its length; a reply of another type
  // than awaited is taken too, so the caller fails on it), 0: none in
  // time, -1: failure.
  int Receive(long type, uint32_t waitMs, msgQN *m, size_t *textBytes, bool pollSlowly);
  // Before a request of an exchange: discards replies of earlier, failed
  // exchanges, taking back or waiting (at most 1 s, at most waitMs) for
  // the reply of a request that was cut off.
  void DropStaleReplies(uint32_t waitMs);
  bool ControlOut(const uint8_t *data, uint32_t len, uint32_t waitMs);
  bool BulkOut(const uint8_t *data, uint32_t len, uint32_t waitMs, uint32_t *moved);
  bool BulkIn(uint8_t *data, uint32_t len, uint32_t waitMs, uint32_t *moved);
  bool Fail(int ioResult) {
    m_iLastIo = ioResult;
    return false;
  }
  bool FailButton(int ioResult) {
    m_iLastButtonIo = ioResult;
    return false;
  }
  int &LastIo(bool button) { return button ? m_iLastButtonIo : m_iLastIo; }

  bool m_blCreatedSend = false;
  bool m_blCreatedReceive = false;
  bool m_blInterruptPending = false;
  // Requests of exchanges sent whose reply has not been taken (at most one
  // after a wait that was cut off).
  int m_iOwedReplies = 0;
  int m_iLastIo = 0;
  int m_iLastButtonIo = 0;
  std::atomic<bool> m_blAbort{false};
  const std::atomic<bool> *m_pSharedAbort = nullptr;
  // lockf locks belong to the process: the threads of this process take
  // a pipe one at a time here first.
  std::mutex m_PipeMutex[QN_PIPE_COUNT];
};

class CQNIO : public IoObject {
 public:
  CQNIO();
  ~CQNIO() override;

  // The listing function: the device file's device, when a row of the
  // device table accepts it (at most one record).
  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count);
  // New transport opened on the record; null on failure.
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) override;
  // Clears 8 bytes of out, then one button read in pending mode with a
  // 1 s wait.
  bool GetButtonStatus(uint8_t *out) override;

  CQNClient *Client() const { return m_pClient; }

 protected:
  int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) override;
  // A button report in pending mode; 0 when none came within the time.
  int TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  // Every wait of the client polls the abort flag, so raising it is all
  // an abort has to do.
  void TransportAbort() override;
  void TransportResume() override;

 private:
  void DeleteClient();

  CQNClient *m_pClient = nullptr;
  // Outlives every client, so the aborting thread never touches one.
  std::atomic<bool> m_blAbort{false};
};

// The device file's path under the effective HOME; false without HOME or
// when the path does not fit.
bool QnlDeviceFilePath(char *path, size_t size);
// The record's lock name "/private/tmp/.lockfile_%04X%04X%s", with every
// character of the serial outside [A-Za-z0-9._-] written as '_'.
void QnlLockName(char *out, size_t size, uint16_t vendorId, uint16_t productId, const char *serial);

}  // namespace kz

#endif
