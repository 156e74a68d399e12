// The device command layer: command blocks, the exchange over the
// transport's transfer hooks, inquiry, image reads and the device lock.
#include "IoObject.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "log/DbgPrint.h"

namespace kz {

namespace {

// The id is copied into an IoObject when it is constructed and built into its command blocks, so a
// later SetDriverCtrlID does not reach objects that already exist.
std::atomic<uint16_t> gDriverCtrlID{0};

// Index of an opcode's prebuilt block: E3, E8, E2, E6, E7, E4, A8, AA.
int BlockIndex(uint8_t opcode) {
  switch (opcode) {
    case KZ_OP_REQUEST_SENSE: return 0;
    case KZ_OP_MEDIA_CHECK: return 1;
    case KZ_OP_INQUIRY: return 2;
    case KZ_OP_RESERVE_UNIT: return 3;
    case KZ_OP_RELEASE_UNIT: return 4;
    case KZ_OP_SET_WINDOW: return 5;
    case KZ_OP_READ: return 6;
    case KZ_OP_SEND: return 7;
    default: return -1;
  }
}

// Lock holders are named by their kernel thread id: unlike a pthread_t it is
// not handed to the next thread as soon as its holder ends, and whether
// that thread still runs can be asked.
uint64_t CurrentThread() { return uint64_t(syscall(SYS_gettid)); }

bool ThreadRuns(uint64_t tid) {
  // Signal 0 delivers nothing and only tests whether the thread exists. Only ESRCH counts as
  // ended; with any other error the thread is taken as running, so its lock is not taken away on
  // doubt.
  return syscall(SYS_tgkill, pid_t(getpid()), pid_t(tid), 0) == 0 || errno != ESRCH;
}

// How often a waiter looks whether the holder thread still runs.
constexpr int kLockPollMs = 100;

// The order must match BlockIndex, because the constructor builds m_Blocks[i] from kOpcodes[i].
// KZ_OP_READ, for example, is entry 6 here and index 6 there; a mismatch would send the wrong
// opcode.
const uint8_t kOpcodes[8] = {KZ_OP_REQUEST_SENSE, KZ_OP_MEDIA_CHECK, KZ_OP_INQUIRY,
                             KZ_OP_RESERVE_UNIT,  KZ_OP_RELEASE_UNIT, KZ_OP_SET_WINDOW,
                             KZ_OP_READ,          KZ_OP_SEND};

}  // namespace

void IoObject::SetDriverCtrlID(uint16_t ctrlId) { gDriverCtrlID.store(ctrlId); }
uint16_t IoObject::DriverCtrlID() { return gDriverCtrlID.load(); }

IoObject::IoObject(uint16_t ctrlId) : wCtrlID(ctrlId) {
  memset(&m_DevInfo, 0, sizeof m_DevInfo);
  memset(m_SenseData, 0, sizeof m_SenseData);
  strcpy(szConnectionType, "Unknown");
  strcpy(szBusType, "Unknown");
  for (int i = 0; i < 8; ++i) m_Blocks[i].Build(kOpcodes[i], wCtrlID);
  // The invalid marks come before creation, since Release tests the mutex for validity before
  // locking it.
  InitialInvalidKzMutex(&m_LockMutex);
  InitialInvalidKzCondition(&m_LockCond);
  CreateKzMutex(&m_LockMutex);
  CreateKzCondition(&m_LockCond);
}

IoObject::~IoObject() {
  // The derived transport is already destroyed here, so only the base forms can run; a transport
  // must close its handle in its own destructor. The lock is given back before the mutex it needs
  // is destroyed.
  IoObject::IoLockEnd();
  IoObject::TerminateDevice();
  DestroyKzCondition(&m_LockCond);
  DestroyKzMutex(&m_LockMutex);
}

VendorCommandBlock &IoObject::Block(uint8_t opcode) {
  int i = BlockIndex(opcode);
  return m_Blocks[i < 0 ? 0 : i];
}

const VendorCommandBlock &IoObject::CommandBlock(uint8_t opcode) const {
  int i = BlockIndex(opcode);
  return m_Blocks[i < 0 ? 0 : i];
}

bool IoObject::GetCtrlID(uint16_t *out) const {
  if (out) *out = wCtrlID;
  return true;
}

void IoObject::SetIOTimeout(uint32_t seconds) {
  dwIOTimeout = seconds;
  DbgPrintf(2, "  IO Timeout--> %d", int(seconds));
}

uint32_t IoObject::IoTimeoutMs() const {
  uint32_t s = dwIOTimeout ? dwIOTimeout : KZ_IO_DEFAULT_TIMEOUT_S;
  // The clamp keeps the product within 32 bits: at most 4294967 s becomes 4294967000 ms. With no
  // time-out set, 180 s gives 180000 ms.
  return std::min<uint32_t>(s, UINT32_MAX / 1000) * 1000;
}

// ---- life cycle -----------------------------------------------------------------

bool IoObject::InitializeDevice(KzDrvDeviceInformation *info) {
  if (info == nullptr) {
    SetStatus(KZ_PARAMETER_ERROR);
    return false;
  }
  // A caller may pass the object's own record, and memcpy must not be given overlapping buffers.
  if (info != &m_DevInfo) memcpy(&m_DevInfo, info, sizeof m_DevInfo);
  return true;
}

bool IoObject::TerminateDevice() {
  IoObject::IoLockEnd();
  return true;
}

bool IoObject::CheckDevice() {
  DbgPrintf(2, "=>IoObject::CheckDevice()");
  DbgPrintf(2, "<=IoObject::CheckDevice() ret=1");
  return true;
}

bool IoObject::PrepareReadImage() {
  DbgPrintf(2, "=>IoObject::PrepareReadImage()");
  DbgPrintf(2, "<=IoObject::PrepareReadImage()");
  return true;
}

bool IoObject::FinishReadImage() {
  DbgPrintf(2, "=>IoObject::FinishReadImage()");
  DbgPrintf(2, "<=IoObject::FinishReadImage()");
  return true;
}

// ---- device lock ------------------------------------------------------------------

void IoObject::Acquire(OwnedLock &lock) {
  const uint64_t self = CurrentThread();
  uint64_t ended = 0;
  LockKzMutex(&m_LockMutex);
  // A free lock, or one this thread already holds, is taken without waiting; the second case is
  // what makes the lock re-entrant.
  while (lock.depth != 0 && lock.owner != self) {
    // A hold whose thread has ended without giving it back would keep
    // every later caller waiting: the waiter takes it over.
    if (TimedWaitKzCondition(&m_LockCond, &m_LockMutex, kLockPollMs) != 0 && lock.depth != 0 &&
        lock.owner != self && !ThreadRuns(lock.owner)) {
      ended = lock.owner;
      // All levels of the ended thread are dropped at once. The mutex is still held, so the loop
      // ends here and this thread becomes the owner at depth 1 before another waiter can look.
      lock.depth = 0;
    }
  }
  lock.owner = self;
  ++lock.depth;
  UnlockKzMutex(&m_LockMutex);
  if (ended) DbgPrintf(1, "IoObject: thread %llu ended holding the device lock; lock taken over",
                       static_cast<unsigned long long>(ended));
}

void IoObject::Release(OwnedLock &lock, bool anyThread) {
  if (!IsValidKzMutex(&m_LockMutex)) return;
  const uint64_t self = CurrentThread();
  LockKzMutex(&m_LockMutex);
  // The depth test keeps a surplus release from wrapping the counter. Without anyThread, a release
  // by a thread that is not the owner is ignored.
  if (lock.depth != 0 && (lock.owner == self || anyThread)) {
    if (--lock.depth == 0) {
      lock.owner = 0;
      // Both locks share this one condition, so every waiter is woken; a single wake-up could go
      // to a thread waiting for the other lock.
      BroadcastKzCondition(&m_LockCond);
    }
  }
  UnlockKzMutex(&m_LockMutex);
}

// On true the caller holds one more level of the device lock and owes an IoLockEnd. A re-open that
// fails returns false without taking the lock again, and a failed second check gives the new level
// back.
bool IoObject::IoLockStart() {
  DbgPrintf(2, "=>IoObject::IoLockStart()");
  Acquire(m_DeviceLock);
  SetStatus(KZ_OK);

  bool ret = true;
  if (!CheckDevice()) {
    // The transport reports the device gone: one re-open from the saved
    // record, then one more check.
    KzDrvDeviceInformation saved;
    // InitializeDevice writes m_DevInfo, so the re-open works from a separate copy.
    memcpy(&saved, &m_DevInfo, sizeof saved);
    IoLockEnd();
    TerminateDevice();
    if (!InitializeDevice(&saved)) {
      ret = false;
    } else {
      Acquire(m_DeviceLock);
      if (!CheckDevice()) {
        IoLockEnd();
        ret = false;
      }
    }
    // A more exact status left by the transport's re-open is kept; the general one is set only
    // when nothing was reported.
    if (!ret && lLastStatus == KZ_OK) SetStatus(KZ_NO_SCANNER);
  }
  DbgPrintf(2, "<=IoObject::IoLockStart() ret=%d", ret ? 1 : 0);
  return ret;
}

bool IoObject::IoLockEnd() {
  DbgPrintf(2, "=>IoObject::IoLockEnd()");
  Release(m_DeviceLock, true);
  DbgPrintf(2, "<=IoObject::IoLockEnd()");
  return true;
}

// ---- aborting transfers ----------------------------------------------------------

void IoObject::AbortTransfers() {
  // The flag must be set before the wake-up. The other way round, an exchange could test the flag
  // after the wake-up, find it clear and start a transfer that nothing wakes.
  m_blAborted.store(true);
  TransportAbort();
  DbgPrintf(2, "IoObject::AbortTransfers");
}

void IoObject::ResumeTransfers() {
  m_blAborted.store(false);
  TransportResume();
  DbgPrintf(2, "IoObject::ResumeTransfers");
}

void IoObject::TransportAbort() {}
void IoObject::TransportResume() {}

void IoObject::SetTransferFailure(int r) {
  // A woken transfer may come back with some other failure code, so the flag is tested as well as
  // the result; both cases report the abort.
  SetStatus(r == KZ_IO_ABORTED || m_blAborted.load() ? KZ_READ_ABORT : KZ_SYSTEM_ERROR);
}

// ---- the exchange -------------------------------------------------------------------

int IoObject::TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) {
  return TransportDataIn(status, len, timeoutMs);
}

int IoObject::TransportInterruptIn(uint8_t *, uint32_t, uint32_t) { return KZ_IO_NOT_SUPPORTED; }

bool IoObject::DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) {
  // One exchange (with the sense request it may need) runs under the
  // exchange lock, so no other thread's command falls between its phases.
  Acquire(m_ExchangeLock);
  bool ok = DoIoLocked(command, data, inLen, outLen);
  Release(m_ExchangeLock, false);
  return ok;
}

bool IoObject::DoIoLocked(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) {
  // Null data is accepted when both lengths are 0, as ReserveUnit and ReleaseUnit pass it.
  if (command == nullptr || ((inLen || outLen) && data == nullptr)) {
    SetStatus(KZ_PARAMETER_ERROR);
    return false;
  }
  DbgPrintf(2,
            "=>IoObject::DoIo cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  "
            "%02X  %02X",
            command[0], command[1], command[2], command[3], command[4], command[5], command[6],
            command[7], command[8], command[9], command[10], command[11]);
  const uint32_t timeoutMs = IoTimeoutMs();
  bool ok = false;
  bool idMismatch = false;
  bool shortData = false;
  uint32_t received = 0;
  // This start value makes the early abort exit report KZ_READ_ABORT even if ResumeTransfers
  // clears the flag in between.
  int r = KZ_IO_ABORTED;
  uint8_t status[KZ_STATUS_SIZE] = {0, 0, 0};
  uint32_t got = 0;
  int zeroPackets = 0;

  if (m_blAborted.load()) {
    DbgPrintf(1, "DoIo: transfers aborted");
    goto transfer_failed;
  }
  r = TransportCommandOut(command, KZ_COMMAND_SIZE, timeoutMs);
  if (r != int(KZ_COMMAND_SIZE)) {
    DbgPrintf(1, "DoIo: Write command error (%d)", r);
    goto transfer_failed;
  }

  if (inLen != 0) {
    r = TransportDataIn(data, inLen, timeoutMs);
    if (r < 0) {
      DbgPrintf(1, "DoIo : Read data error (%d)", r);
      goto transfer_failed;
    }
    received = std::min<uint32_t>(uint32_t(r), inLen);
    if (received < inLen) {
      // The device ended the data phase early: what did not arrive reads as
      // zero, and the status follows.
      DbgPrintf(1, "DoIo : short data phase, %u of %u bytes", received, inLen);
      memset(data + received, 0, inLen - received);
      shortData = true;
    }
    m_dwLastDataIn = received;
    // Only an id that arrived can be wrong; a phase too short to carry one
    // is judged by the status (and its sense) like any short phase.
    if (KzReplyHasCtrlIdPrefix(command) && received >= 2 && GetBE16(data) != wCtrlID)
      idMismatch = true;
  } else if (outLen != 0) {
    if (blDelayDataOut) usleep(1000);
    r = TransportDataOut(data, outLen, timeoutMs);
    // The comparison is made in 64 bits so that a negative result cannot match a large length: as
    // 32-bit unsigned values, -1 and 0xFFFFFFFF would be equal.
    if (r != int64_t(outLen)) {
      DbgPrintf(1, " DoIO: Write data error (%d)", r);
      goto transfer_failed;
    }
  }

  // The status: 3 bytes; a stray zero-length packet is passed over.
  while (got < KZ_STATUS_SIZE) {
    // The status may arrive in pieces, for example 2 bytes and then 1, each placed behind the
    // last. Two empty packets are tolerated and the third fails the exchange, so the loop cannot
    // run forever.
    r = TransportStatusIn(status + got, KZ_STATUS_SIZE - got, timeoutMs);
    if (r < 0 || (r == 0 && ++zeroPackets > 2)) {
      DbgPrintf(1, "DoIO: Read status from error (%d)", r);
      goto transfer_failed;
    }
    got += uint32_t(std::min<int>(r, int(KZ_STATUS_SIZE - got)));
  }
  if (GetBE16(status) != wCtrlID) {
    DbgPrintf(1, "Control ID not match.");
    goto transfer_failed;
  }
  // A wrong id in the data is acted on only now, after the status was read, so that the status is
  // not left in the pipe for the next command to pick up.
  if (idMismatch) {
    DbgPrintf(1, "Control ID not match.");
    goto transfer_failed;
  }
  if (status[2] == KZ_STATUS_GOOD) {
    if (shortData) goto transfer_failed;  // a good status cannot make up for missing data
    ok = true;
  } else if (status[2] == KZ_STATUS_CHECK_CONDITION) {
    // A check condition on the sense request itself must not ask for sense again, which would
    // recurse. The sense block is accepted if all of it arrived.
    if (command[0] == KZ_OP_REQUEST_SENSE) {
      ok = !shortData;
      if (!ok) goto transfer_failed;
    } else {
      m_blSenseAfterCheck = true;
      ok = RequestSense(0);
      m_blSenseAfterCheck = false;
      // The valid bytes of a short block cannot exceed what arrived.
      if (inLen != 0) {
        // The nested sense request has overwritten this count with its own length, so the count of
        // the outer data phase is put back. If 600 of 1000 bytes arrived and the sense reports 700
        // valid, dwSenseInfo becomes 600.
        m_dwLastDataIn = received;
        if (dwSenseInfo > received) dwSenseInfo = received;
      }
      // Sense that reports no error does not explain missing data.
      if (ok && shortData) goto transfer_failed;
    }
  } else {
    DbgPrintf(1, "Status return %d, undefined value", status[2]);
    goto transfer_failed;
  }
  DbgPrintf(2, "<=IoObject::DoIo ret=%d", ok ? 1 : 0);
  return ok;

transfer_failed:
  // r may hold a byte count here, for example after an id mismatch; that gives KZ_SYSTEM_ERROR
  // unless transfers are aborted.
  SetTransferFailure(r);
  DbgPrintf(2, "<=IoObject::DoIo ret=0");
  return false;
}

bool IoObject::DoIoPass(KZUSBIOTYPE type, uint8_t *data, uint32_t len, uint32_t timeout) {
  if (len != 0 && data == nullptr) {
    SetStatus(KZ_PARAMETER_ERROR);
    return false;
  }
  uint32_t timeoutMs = timeout ? std::min<uint32_t>(timeout, UINT32_MAX / 1000) * 1000
                               : IoTimeoutMs();
  // The device lock is taken before the exchange lock, the same order as a caller that runs DoIo
  // inside IoLockStart. The reverse order could deadlock two threads.
  if (!IoLockStart()) return false;
  // An unknown type matches no case and keeps this value, which becomes KZ_PARAMETER_ERROR below.
  int r = KZ_IO_NOT_SUPPORTED;
  bool ok = false;
  ExchangeLockStart();
  // While transfers are aborted nothing reaches the device.
  if (m_blAborted.load()) {
    r = KZ_IO_ABORTED;
  } else {
    switch (type) {
      case KZUSBIO_CONTROL:
        r = TransportCommandOut(data, len, timeoutMs);
        ok = r == int64_t(len);
        break;
      case KZUSBIO_BULK_IN:
        r = TransportDataIn(data, len, timeoutMs);
        ok = r == int64_t(len);
        break;
      case KZUSBIO_BULK_OUT:
        r = TransportDataOut(data, len, timeoutMs);
        ok = r == int64_t(len);
        break;
      case KZUSBIO_INTERRUPT:
        r = TransportInterruptIn(data, len, timeoutMs);
        // An interrupt report may be shorter than len, and 0 means none is pending, so any count
        // succeeds; the other kinds must move exactly len bytes.
        ok = r >= 0;
        break;
    }
  }
  ExchangeLockEnd();
  if (!ok) {
    if (r == KZ_IO_NOT_SUPPORTED)
      SetStatus(KZ_PARAMETER_ERROR);
    else
      SetTransferFailure(r);
  }
  DbgPrintf(2, "IoObject::DoIoPass type=%u len=%u result=%d", unsigned(type), len, r);
  IoLockEnd();
  return ok;
}

void IoObject::FilterBeforeIo(uint8_t *, uint8_t *, uint32_t, uint32_t) {}

void IoObject::FilterAfterIo(uint8_t *, uint8_t *, uint32_t, uint32_t, bool *seen) {
  // A multifeed reported before the first image read is put off: the status is cleared, the event
  // is stored, and the next successful image Read reports it. The caller's seen flag lets this
  // happen once per flag.
  if (seen && blNoImageReadYet && blMultifeedContinue && !*seen && lLastStatus == KZ_MULTIFEED) {
    SetStatus(KZ_OK);
    blMultifeedPending = 1;
    *seen = true;
    DbgPrintf(2,
              " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed "
              "event and reset error");
  }
}

// ---- operations ------------------------------------------------------------------------

bool IoObject::RequestSense(uint8_t arg) {
  VendorCommandBlock &c = Block(KZ_OP_REQUEST_SENSE);
  c.b[10] = KZ_SENSE_SIZE;
  c.b[11] = arg;
  if (!DoIo(c.b, m_SenseData, KZ_SENSE_SIZE, 0)) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(uint8_t *buf, uint32_t len, uint8_t mode) {
  // The length travels in one byte: a longer transfer could not be asked for.
  if (len > 0xFF) {
    SetStatus(KZ_PARAMETER_ERROR);
    return false;
  }
  VendorCommandBlock &c = Block(KZ_OP_MEDIA_CHECK);
  c.b[9] = mode;
  c.b[10] = uint8_t(len);
  // Mode 2 sends buf to the device; other modes read into it.
  if (mode == 2) return DoIo(c.b, buf, 0, len);
  return DoIo(c.b, buf, len, 0);
}

bool IoObject::ReserveUnit(uint8_t arg) {
  VendorCommandBlock &c = Block(KZ_OP_RESERVE_UNIT);
  c.b[11] = arg;
  return DoIo(c.b, nullptr, 0, 0);
}

bool IoObject::ReleaseUnit(uint8_t arg) {
  VendorCommandBlock &c = Block(KZ_OP_RELEASE_UNIT);
  c.b[11] = arg;
  bool ok = DoIo(c.b, nullptr, 0, 0);
  // The mark is set whether or not the command succeeded, so the next multifeed again counts as
  // coming before the first image.
  blNoImageReadYet = 1;
  return ok;
}

bool IoObject::SetWindow(uint8_t *window, uint32_t len) {
  // The length field holds 24 bits, so 0xFFFFFF is the largest window that can be announced.
  if (len > 0xFFFFFF) {
    SetStatus(KZ_PARAMETER_ERROR);
    return false;
  }
  VendorCommandBlock &c = Block(KZ_OP_SET_WINDOW);
  PutBE24(c.b + 8, len);
  // Byte 62 exists only when len is at least 63. A clear bit 3 switches on the deferral in
  // FilterAfterIo; a set bit, a short window or a null one switches it off.
  blMultifeedContinue = (window != nullptr && len >= 63 && (window[62] & 0x08) == 0) ? 1 : 0;
  bool ok = DoIo(c.b, window, 0, len);
  blNoImageReadYet = 1;
  return ok;
}

bool IoObject::Send(uint8_t *buf, uint32_t len, uint16_t dataType) {
  VendorCommandBlock &c = Block(KZ_OP_SEND);
  c.SetDataType(dataType);
  c.SetTransferLength(len);
  return DoIo(c.b, buf, 0, len);
}

bool IoObject::Read(uint8_t *buf, uint32_t len, uint16_t dataType) {
  VendorCommandBlock &c = Block(KZ_OP_READ);
  c.SetDataType(dataType);
  c.SetTransferLength(len);
  bool ok = DoIo(c.b, buf, len, 0);
  if (dataType == KZ_DT_IMAGE) {
    blNoImageReadYet = 0;
    // The stored multifeed is reported once, after a read that succeeded. The call returns false
    // although buf already holds the image data.
    if (ok && blMultifeedContinue && blMultifeedPending) {
      blMultifeedPending = 0;
      SetStatus(KZ_MULTIFEED);
      return false;
    }
  }
  return ok;
}

bool IoObject::ReadWithControlLink(uint8_t *buf, uint32_t len, uint16_t dataType, uint8_t link) {
  VendorCommandBlock &c = Block(KZ_OP_READ);
  c.b[11] = link;
  bool ok = Read(buf, len, dataType);
  // Read uses the same prebuilt block and does not write byte 11, so a link left here would go out
  // with later plain reads.
  c.b[11] = 0;
  return ok;
}

uint32_t ExtendedTableBytes(const uint8_t *buf, uint32_t readLen, uint16_t tableLen, const KzGeneration &g) {
  // The position sits in bytes 126 and 127, so a reply under 128 bytes does not carry it.
  if (readLen < 128) return 0;
  const uint32_t off = GetBE16(buf + 126);
  if (off + 2 > readLen) return 0;
  const uint32_t length = g.blExtendedLengthBigEndian ? GetBE16(buf + off)
                                                       : uint32_t(buf[off]) | (uint32_t(buf[off + 1]) << 8);
  // The newest generation takes the table only when it was received whole.
  if (g.blExtendedTableWhole && off + length > readLen) return 0;
  // The copy starts at the length field itself. With readLen 200, off 150, length 100 and tableLen
  // 64, and generation limits of at least 64, n is 64 here and the last line cuts it to the 50
  // bytes received. Where the table must be whole, the same reply gives 0.
  uint32_t n = std::min<uint32_t>(std::min<uint32_t>(length, tableLen), g.wExtendedTableSize);
  n = std::min<uint32_t>(n, KZ_EXTENDED_TABLE_MAX);
  // The subtraction cannot wrap, because off + 2 was checked against readLen.
  return std::min(n, readLen - off);
}

bool IoObject::Inquiry(uint8_t *buf, uint32_t bufLen, uint8_t *table, uint16_t tableLen) {
  // Page 0 is passed explicitly because the prebuilt block keeps the page of the previous inquiry.
  return Inquiry(buf, bufLen, table, tableLen, 0);
}

// Two exchanges are made: the first reads 5 bytes, whose last two give the total length, and the
// second reads the reply from its start into the same buffer. A total of 200 with bufLen 128 asks
// for 128.
bool IoObject::Inquiry(uint8_t *buf, uint32_t bufLen, uint8_t *table, uint16_t tableLen,
                       uint8_t page) {
  DbgPrintf(2, "=>IoObject::Inquiry()");
  // The first exchange writes 5 bytes into buf, so a smaller buffer is refused.
  if (buf == nullptr || bufLen <= 4) {
    SetStatus(KZ_PARAMETER_ERROR);
    DbgPrintf(2, "<=IoObject::Inquiry() Ret=0");
    return false;
  }
  VendorCommandBlock &c = Block(KZ_OP_INQUIRY);
  c.b[4] = page;
  PutBE16(c.b + 9, 5);
  if (!DoIo(c.b, buf, 5, 0)) {
    DbgPrintf(2, "<=IoObject::Inquiry() Ret=0");
    return false;
  }
  // The device is asked for exactly what is read.
  const uint32_t total = GetBE16(buf + 3);
  const uint32_t readLen = std::min(total, bufLen);
  PutBE16(c.b + 9, uint16_t(readLen));
  if (!DoIo(c.b, buf, readLen, 0)) {
    DbgPrintf(2, "<=IoObject::Inquiry() Ret=0");
    return false;
  }
  DbgPrintf(2, "Dump Inquiry  --  Version = %d", buf[2]);
  if (gdwDebugLevel >= 2) DbgDump(2, buf, readLen);

  const KzGeneration &generation = CurrentGeneration();
  // The length test comes first, so byte 125 is looked at only if it was received. Its top bit
  // announces the extended table; without it the inquiry still succeeds and table is left
  // untouched.
  if (generation.blReadsExtendedTable && readLen > 125 && (buf[125] & 0x80) != 0) {
    const uint32_t n = ExtendedTableBytes(buf, readLen, tableLen, generation);
    if (table != nullptr && n != 0) {
      memcpy(table, buf + GetBE16(buf + 126), n);
      DbgPrintf(2, "Dump Inquiry extend ability table");
      if (gdwDebugLevel >= 2) DbgDump(2, table, n);
    }
  }
  DbgPrintf(2, "<=IoObject::Inquiry() Ret=1");
  return true;
}

}  // namespace kz
