// Driver and device life cycle, the device's ability and status, and the
// scan parameter setters and queries.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/CPictova.h"
#include "engine/KZ_InquiryData.h"
#include "engine/ScanParameterCheck.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CDriverSetting.h"
#include "models/CImprinter.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace kz {

// Starts and stops the driver, opens and closes devices, and answers the application's calls about
// a device's ability, status and scan settings. The driver start builds the scanner manager, the
// memory manager and the imaging bridge; a device open then finds its item in the manager, runs
// the inquiry and fills the model data that later calls read. Start and stop take the state lock
// exclusively, while device open and close share it. Failures travel as thrown int codes and end
// as return values. While a job runs, the setters compare with what is stored and change nothing.
// pManager is null while the driver is stopped.
CScannerManager *pManager = nullptr;

// ---- state lock ----------------------------------------------------------------------------

namespace {

// Shared and exclusive holds with a waiting start or stop served first, so
// a stream of calls from other threads cannot hold a stop off for ever. A
// thread that already holds a shared level takes another without waiting.
std::mutex g_StateMutex;
// Both kinds of waiter sleep on this one condition, which is why the wake-ups below use
// notify_all: waking a single thread could pick one whose condition is still false.
std::condition_variable g_StateCond;
// Counts holds, not threads: a thread with two nested shared levels adds 2, and a writer gets in
// when the count is back at 0.
unsigned g_StateReaders = 0;
// Kept apart from g_StateWriter so that a start or stop that is still waiting already holds back
// new outermost readers.
unsigned g_StateWritersWaiting = 0;
bool g_StateWriter = false;
// Atomic because both constructors compare it with their own thread id before they take the mutex.
// 0 stands for no owner, so a thread id must not be 0.
std::atomic<uint64_t> g_StateOwner{0};
// Per-thread nesting depth of shared holds. It tells a first hold, which may have to wait, from a
// nested one, which must not.
thread_local unsigned t_StateSharedDepth = 0;

}  // namespace

// Takes one shared level. On the thread that owns the exclusive lock it does nothing and leaves
// m_blHeld false, so calls made from inside a start or stop do not block on their own lock, and
// the destructor has nothing to give back.
KzStateShared::KzStateShared() : m_blHeld(false) {
  if (g_StateOwner.load() == GetCurrentKzThreadId()) return;
  m_blHeld = true;
  // A nested hold skips the wait on purpose. If a writer is waiting, it waits for this thread's
  // outer hold to end; were this thread to wait for the writer in turn, neither could go on. No
  // writer can be active here, because the outer hold keeps the reader count above 0.
  if (t_StateSharedDepth++ > 0) {
    std::lock_guard<std::mutex> l(g_StateMutex);
    ++g_StateReaders;
    return;
  }
  std::unique_lock<std::mutex> l(g_StateMutex);
  // An outermost hold also waits for writers that are only queued. With a plain !g_StateWriter
  // test, overlapping readers could keep the count above 0 without end.
  g_StateCond.wait(l, [] { return !g_StateWriter && g_StateWritersWaiting == 0; });
  ++g_StateReaders;
}

// Gives back one level. The depth belongs to the thread that took the hold, so the object must be
// destroyed on the thread that built it.
KzStateShared::~KzStateShared() {
  if (!m_blHeld) return;
  --t_StateSharedDepth;
  std::lock_guard<std::mutex> l(g_StateMutex);
  if (--g_StateReaders == 0) g_StateCond.notify_all();
}

// Waits until no reader and no other writer is left, then records this thread as owner. A second
// exclusive hold on the same thread is a no-op. A thread must not ask for this while it holds a
// shared level: its own hold counts in g_StateReaders, and the wait would not end.
KzStateExclusive::KzStateExclusive() : m_blHeld(false) {
  const uint64_t self = GetCurrentKzThreadId();
  if (g_StateOwner.load() == self) return;
  std::unique_lock<std::mutex> l(g_StateMutex);
  // Announced before the wait, so readers that arrive from now on queue behind this writer. It is
  // taken back as soon as the wait ends, when g_StateWriter takes over the job of keeping them
  // out.
  ++g_StateWritersWaiting;
  g_StateCond.wait(l, [] { return !g_StateWriter && g_StateReaders == 0; });
  --g_StateWritersWaiting;
  g_StateWriter = true;
  g_StateOwner.store(self);
  m_blHeld = true;
}

KzStateExclusive::~KzStateExclusive() {
  if (!m_blHeld) return;
  std::lock_guard<std::mutex> l(g_StateMutex);
  g_StateOwner.store(0);
  g_StateWriter = false;
  // Wakes readers and writers alike. If another writer is queued, the woken readers find
  // g_StateWritersWaiting above 0 and sleep again, so that writer goes first.
  g_StateCond.notify_all();
}

// ---- status --------------------------------------------------------------------------------

bool GetLastStatusCode(CScannerManagerScannerItem *item, uint32_t *pblMessage, int64_t *pCode) {
  // A null item also answers true and leaves both outputs as they were, so callers preset them.
  // For a real item an error in dwStatusLong wins over a message in dwMessageLong, and *pblMessage
  // tells which of the two was given: 0 for the error, 1 for the message.
  if (!item) return true;
  if (item->dwStatusLong != 0) {
    if (pblMessage) *pblMessage = 0;
    if (pCode) *pCode = item->dwStatusLong;
  } else {
    if (pblMessage) *pblMessage = 1;
    if (pCode) *pCode = item->dwMessageLong;
  }
  return true;
}

// Turns the item's record into a return value after a failure. The code starts at 0, so a null
// item, or one with neither error nor message stored, comes out as KZ_UNKNOWN_ERROR instead of
// looking like success.
int32_t ItemFailureCode(CScannerManagerScannerItem *item) {
  int64_t code = 0;
  GetLastStatusCode(item, nullptr, &code);
  return code != 0 ? static_cast<int32_t>(code) : KZ_UNKNOWN_ERROR;
}

// Copies the transport's last error into the item and throws it as an int, so control does not
// come back to the caller. A missing transport object or a last status of 0 becomes
// KZ_SYSTEM_ERROR, because a thrown 0 has another meaning in this code: see the catch in
// InternalInitializeScanner.
void RaiseTransportStatus(CScannerManagerScannerItem *item) {
  int32_t code = item->pIoObject ? item->pIoObject->lLastStatus : 0;
  if (code == 0) code = KZ_SYSTEM_ERROR;
  item->dwStatusLong = code;
  throw static_cast<int>(code);
}

KzDeviceLock::KzDeviceLock(CScannerManagerScannerItem *item) : m_pIo(item->pIoObject) {
  // A failed IoLockStart holds nothing: no IoLockEnd for it (that would
  // give back another thread's hold).
  if (!m_pIo || !m_pIo->IoLockStart()) {
    // The destructor does not run for an object whose constructor throws; clearing the pointer
    // keeps the object's state in line with the fact that nothing is held.
    m_pIo = nullptr;
    RaiseTransportStatus(item);
  }
}

KzDeviceLock::~KzDeviceLock() {
  if (m_pIo) m_pIo->IoLockEnd();
}

// ---- first initialisation and release ---------------------------------------------------

namespace {

constexpr uint32_t kInquiryBufferSize = 1157;
constexpr uint16_t kExtendedBufferSize = 7;
constexpr uint32_t kNVMBufferSize = 512;
constexpr uint16_t kDateTimeBlockSize = 32;

// Sends the local time as a 32-byte block of big-endian 16-bit fields from byte 4 on. The numbers
// are those of struct tm, with the year counted from 1900 and the month from 0: 5 March 2024 goes
// out as 124, 2, 5. A failed send throws 0, which the caller turns into the transport's last
// status.
void SendDateTime(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  uint8_t block[kDateTimeBlockSize] = {};
  block[2] = 1;
  block[3] = kDateTimeBlockSize;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  PutBE16(block + 4, uint16_t(t.tm_year));
  PutBE16(block + 6, uint16_t(t.tm_mon));
  PutBE16(block + 8, uint16_t(t.tm_mday));
  PutBE16(block + 10, uint16_t(t.tm_hour));
  PutBE16(block + 12, uint16_t(t.tm_min));
  PutBE16(block + 14, uint16_t(t.tm_sec));
  // Set for this one send and cleared straight after it, before the result is looked at, so that a
  // failed send does not leave the flag on for later commands.
  io->blDelayDataOut = 1;
  bool ok = io->Send(block, kDateTimeBlockSize, KZ_DT_DATE_TIME);
  io->blDelayDataOut = 0;
  if (!ok) throw 0;
}

// Builds eight tables in one block: four filters for head 1, then four for head 2. With entry
// format 1 a table has 512 bytes, the store 4096 and the rear half starts at 2048; otherwise the
// numbers are 256, 2048 and 1024. IntenalSetGamma and KZSetGamma work out the table length from
// wGammaRearOffset, so the two must change together.
void BuildGammaStore(CScannerManagerScannerItem *item) {
  delete[] item->pbyGammaTable;
  // Cleared before the new allocation: if new throws, the item is left without a table instead of
  // with a pointer to freed memory.
  item->pbyGammaTable = nullptr;
  const uint32_t tableLength = item->pScanner->InquiryData.GammaEntryFormat() == 1 ? 512 : 256;
  const uint32_t storeSize = 8 * tableLength;
  uint8_t *store = new uint8_t[storeSize];
  // Every table holds 0, 1, 2, ... (on from 0 after 255): table lengths are
  // whole multiples of 256, so the position in the store gives the value.
  for (uint32_t i = 0; i < storeSize; ++i) store[i] = uint8_t(i);
  item->pbyGammaTable = store;
  item->wGammaRearOffset = uint16_t(4 * tableLength);
}

void ProbeImprinter(CScannerManagerScannerItem *item) {
  delete item->pImprinter;
  item->pImprinter = nullptr;
  CImprinter *imprinter = new CImprinter(item->pIoObject);
  // The item owns the object before the probing starts, so when GetImprinterInfo fails and 0 is
  // thrown, InternalTerminateScanner can still find and delete it.
  item->pImprinter = imprinter;
  imprinter->FindImprinter();
  imprinter->CheckImprinterHead();
  if (imprinter->ImprinterStatus == 1 && !imprinter->GetImprinterInfo(nullptr)) throw 0;
}

}  // namespace

// Reads the inquiry data and prepares the item from it, all under one device lock. Inside the try
// block a thrown 0 means that the transport knows the reason, and another number is the error
// itself. The result is true or false, with the code left in dwStatusLong, where ItemFailureCode
// picks it up.
bool InternalInitializeScanner(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  if (!io || !model) {
    item->dwStatusLong = KZ_NO_SCANNER;
    return false;
  }
  if (!io->IoLockStart()) {
    item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
    return false;
  }
  bool ok = true;
  try {
    uint8_t inquiry[kInquiryBufferSize] = {};
    uint8_t extended[kExtendedBufferSize] = {};
    if (!io->Inquiry(inquiry, kInquiryBufferSize, extended, kExtendedBufferSize)) {
      // Feature 41 gives the model a second attempt. Both buffers are cleared first, so bytes of a
      // partial first answer cannot mix with the second.
      if (!model->GetFeature(41)) throw 0;
      memset(inquiry, 0, sizeof inquiry);
      memset(extended, 0, sizeof extended);
      if (!io->Inquiry(inquiry, kInquiryBufferSize, extended, kExtendedBufferSize)) throw 0;
    }
    // What follows reads the model's stored copy through inq, not the local buffer, so the model
    // must have accepted the data first.
    if (!model->SetInquiryData(inquiry, extended)) throw 0;
    const KZ_InquiryData_UNION &inq = model->InquiryData;

    if (inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_SEND_DATE_TIME) SendDateTime(item);

    // The two lowest bits of the fourth byte do not count: a device with 0x03 there and zeros in
    // the other three gives 0x03 & 0xFC = 0 and is not marked. KZSetHWProcess refuses its record
    // unless this mark is set.
    if (inq.U8(InquiryOffset::AsicFunctionBits0) || inq.U8(InquiryOffset::AsicFunctionBits1) ||
        inq.U8(InquiryOffset::AsicFunctionBits2) || (inq.U8(InquiryOffset::AsicFunctionBits3) & 0xFC)) {
      DbgPrintf(1, "Support ASIC do image processing.");
      item->blASICImageProcess = 1;
    }

    if (inq.U8(InquiryOffset::FeatureByte89) & KZ_F89_NVM) {
      uint8_t nvm[kNVMBufferSize] = {};
      uint8_t version = 0;
      uint16_t size = 0;
      int r = InternalReadNVMData_Full(item, nvm, sizeof nvm, &version, &size);
      if (r != 0) throw r;
      model->SetNVMData(nvm, version, size);
    }

    FreeItemBlocks(item);
    memset(&item->LastScanParameter, 0, sizeof item->LastScanParameter);
    BuildGammaStore(item);

    if (inq.U8(InquiryOffset::FeatureByte97) & KZ_F97_IMPRINTER) ProbeImprinter(item);
  } catch (int code) {
    // Resolves the code in three steps: the thrown number, then the transport's last status, then
    // KZ_UNKNOWN_ERROR. A failed start therefore does not leave 0 in dwStatusLong.
    int32_t status = code != 0 ? code : io->lLastStatus;
    item->dwStatusLong = status != 0 ? status : KZ_UNKNOWN_ERROR;
    ok = false;
  } catch (const std::bad_alloc &) {
    item->dwStatusLong = KZ_NO_MEMORY;
    ok = false;
  }
  io->IoLockEnd();
  return ok;
}

// Frees the item's blocks and then the imprinter object, which was built on the transport and is
// deleted under the device lock. If the lock cannot be had, the blocks are already gone but the
// imprinter object stays with the item, so a later call can try again.
bool InternalTerminateScanner(CScannerManagerScannerItem *item) {
  FreeItemBlocks(item);
  if (item->pImprinter) {
    IoObject *io = item->pIoObject;
    if (!io->IoLockStart()) {
      item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
      return false;
    }
    delete item->pImprinter;
    item->pImprinter = nullptr;
    io->IoLockEnd();
  }
  return true;
}

namespace {

// KZTerminateDevice's work, for callers that hold the state lock.
int TerminateDeviceInternal(uint32_t *phDevice) {
  if (!pManager) return 0;
  CScannerManagerScannerItem *item = phDevice ? pManager->GetTargetScannerItem(*phDevice) : nullptr;
  if (!item) return KZ_NO_SCANNER;
  if (!InternalTerminateScanner(item)) return ItemFailureCode(item);
  return 0;
}

// Gives TerminateDeviceInternal the context argument that the callback of TerminateAllJobAndDevice
// has, without going through the exported call and its own locking and logging.
int TerminateDeviceCall(uint32_t, uint32_t *phDevice) { return TerminateDeviceInternal(phDevice); }

// Releases whatever the driver start built, in shut-down order. Running
// jobs end first, while the imaging bridge and the memory manager they use
// still exist.
void ReleaseDriverState() {
  if (pManager) pManager->TerminateAllJobAndDevice(KZStopJob, TerminateDeviceCall);
  if (pPictova) {
    pPictova->Terminate();
    delete pPictova;
    pPictova = nullptr;
  }
  delete pMemManager;
  pMemManager = nullptr;
  if (pManager) {
    DeleteIPAddressList();
    delete pManager;
    pManager = nullptr;
  }
}

// Runs after ReleaseDriverState, because stopping jobs and devices can still write to the log.
void StopDriverLogAndSettings() {
  TerminateDbg();
  delete pCDriverSetting;
  pCDriverSetting = nullptr;
}

}  // namespace

}  // namespace kz

using namespace kz;

// ---- driver start and stop ------------------------------------------------------------------

KZ_EXTERN_C KZ_EXPORT int KZInitializeDriverEx(uint32_t id, void *settings) {
  (void)settings;  // not read by this driver
  // Taken outside the try block, so it is still held while the catch handlers take the driver
  // apart; no other thread sees the half-released globals.
  KzStateExclusive state;
  try {
    if (pManager) {
      // Already started: the running driver stays as it is.
      DbgPrintf(1, "=> KZInitializeDriverEx ");
      DbgPrintf(1, "<= KZInitializeDriverEx ret=%d", 0);
      return 0;
    }
    // snprintf returns the length the whole path needs, even when it had to cut it. A path above
    // 255 characters is thus refused instead of being used in its shortened form.
    int n = snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s/%s", KZ_DEBUG_CONF_FOLDER, KZ_DEBUG_CONF_NAME);
    if (n < 0 || n > 255) {
      StopDriverLogAndSettings();
      return KZ_PARAMETER_ERROR;
    }
    InitializeDbg(nullptr);
    DbgPrintf(1, "=> KZInitializeDriverEx ");

    // The control id is the low half of id, or the high half when the low one is 0: 0x00120034
    // gives 0x0034, and 0x00120000 gives 0x0012.
    uint16_t ctrl = uint16_t(id & 0xFFFF);
    if (ctrl == 0) ctrl = uint16_t(id >> 16);
    CScannerManager::SetCtrlID(ctrl);

    pManager = new (std::nothrow) CScannerManager();
    if (!pManager) throw static_cast<int>(KZ_NO_MEMORY);
    // A device list taken before the start made the memory manager already;
    // the driver keeps it (and the application's blocks in it).
    if (!pMemManager) {
      pMemManager = new (std::nothrow) CLLDMemoryManager();
      if (!pMemManager) throw static_cast<int>(KZ_NO_MEMORY);
    }
    pPictova = new (std::nothrow) CPictova();
    if (!pPictova) throw static_cast<int>(KZ_NO_MEMORY);
    if (!pPictova->Initialize()) {
      // Deleted here and not left to ReleaseDriverState, which would call Terminate on a bridge
      // whose Initialize did not succeed.
      delete pPictova;
      pPictova = nullptr;
      throw static_cast<int>(KZ_SYSTEM_ERROR);
    }
    DbgPrintf(1, "<= KZInitializeDriverEx ret=%d", 0);
    return 0;
  } catch (int code) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return code;
  } catch (const std::bad_alloc &) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return KZ_NO_MEMORY;
  } catch (...) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return KZ_SYSTEM_ERROR;
  }
}

KZ_EXTERN_C KZ_EXPORT int KZInitializeDriver(uint32_t id) { return KZInitializeDriverEx(id, nullptr); }

KZ_EXTERN_C KZ_EXPORT int KZTerminateDriver(void) {
  // Calling this without a started driver is allowed: the release steps find null pointers and
  // pass over them. Exceptions are swallowed, so the result is 0 in either case.
  KzStateExclusive state;
  try {
    DbgPrintf(1, "=> KZTerminateDriver");
    ReleaseDriverState();
    DbgPrintf(1, "<= KZTerminateDriver ret=%d", 0);
    StopDriverLogAndSettings();
  } catch (...) {
  }
  return 0;
}

// ---- device open and close -------------------------------------------------------------------

KZ_EXTERN_C KZ_EXPORT int KZInitializeDevice(uint32_t context, const char *targetId, uint32_t *phDevice) {
  (void)context;
  // The list lock covers the whole open, from the lookup to the end of the initialisation, so two
  // threads opening the same device do it one after the other and the second finds
  // blDeviceInitialized set. The inner try block ends in a catch for everything, which is what
  // makes sure UnlockListOperate is reached.
  int ret = 0;
  try {
    KzStateShared state;
    DbgPrintf(1, "=> KZInitializeDevice *******> Target ID = %s", targetId ? targetId : "");
    if (!pManager) {
      ret = KZ_NO_SCANNER;
    } else {
      pManager->LockListOperate();
      try {
        if (!phDevice) throw static_cast<int>(KZ_PARAMETER_ERROR);
        // A network target is put on the address list before the lookup, so that FindDeviceHandle
        // can take it into account. The prefix is compared without regard to case: "TCPIP:" works
        // as well.
        if (targetId && strncasecmp(targetId, "tcpip:", 6) == 0) AddInIPAddressList(targetId);
        uint32_t handle = 0;
        if (!pManager->FindDeviceHandle(targetId, &handle)) throw static_cast<int>(KZ_NO_SCANNER);
        CScannerManagerScannerItem *item = pManager->GetTargetScannerItem(handle);
        if (!item) throw static_cast<int>(KZ_NO_SCANNER);
        // The handle is handed out before the initialisation, so *phDevice is already set when
        // that fails. Callers have to go by the return value, not by the handle.
        DbgPrintf(1, " *******> Get Device Handle = %d", handle);
        *phDevice = handle;
        // An open device is neither initialised again nor reset: a job that
        // runs on it goes on.
        if (!item->blDeviceInitialized) {
          if (!InternalInitializeScanner(item)) {
            // The code is read before the clean-up, because InternalTerminateScanner may overwrite
            // dwStatusLong with an error of its own and hide the first cause.
            ret = ItemFailureCode(item);
            uint32_t h = handle;
            TerminateDeviceInternal(&h);
            throw ret;
          }
          item->blDeviceInitialized = 1;
        }
      } catch (int code) {
        ret = code;
      } catch (const std::bad_alloc &) {
        ret = KZ_NO_MEMORY;
      } catch (...) {
        ret = KZ_SYSTEM_ERROR;
      }
      pManager->UnlockListOperate();
    }
    DbgPrintf(1, "<= KZInitializeDevice ret=%d", ret);
  } catch (...) {
    ret = KZ_SYSTEM_ERROR;
  }
  return ret;
}

KZ_EXTERN_C KZ_EXPORT int KZTerminateDevice(uint32_t context, uint32_t *phDevice) {
  (void)context;
  int ret = 0;
  try {
    KzStateShared state;
    DbgPrintf(1, "=> KZTerminateDevice -------> HDevice = %d", phDevice ? static_cast<int>(*phDevice) : -1);
    // A null phDevice is not refused ahead of the call: the log shows it as -1, and
    // TerminateDeviceInternal decides the result.
    ret = TerminateDeviceInternal(phDevice);
    DbgPrintf(1, "<= KZTerminateDevice ret=%d", ret);
  } catch (...) {
    ret = KZ_SYSTEM_ERROR;
  }
  return ret;
}

// ---- ability and status ----------------------------------------------------------------------

namespace {

inline bool Bit(uint8_t byte, unsigned bit) { return (byte >> bit) & 1u; }

// A flag pair: with bit `on` set, the first flag when bit `which` is clear,
// the second when it is set.
inline uint32_t Pair(uint8_t byte, unsigned on, unsigned which, uint32_t first, uint32_t second) {
  if (!Bit(byte, on)) return 0;
  return Bit(byte, which) ? second : first;
}

// A text of the inquiry at a device-given offset, bounded by the bytes
// stored: the characters up to the terminating zero or the stored end.
void InquiryText(const KZ_InquiryData_UNION &inq, uint32_t stored, uint16_t offset, const char **text, size_t *len) {
  *text = "";
  *len = 0;
  // An offset at or past the stored end leaves the empty text set above. NewText then still makes
  // a block of one byte, so the record gets a valid string and not a null pointer.
  if (offset >= stored) return;
  const char *p = reinterpret_cast<const char *>(inq.raw + offset);
  *text = p;
  *len = strnlen(p, stored - offset);
}

// The block comes from the memory manager and belongs to the ability record; KZGetDeviceAbility
// gives it back with DeleteMem. The length is passed in because the source text may end at the
// stored data without a zero of its own.
char *NewText(const char *text, size_t len) {
  char *b = static_cast<char *>(pMemManager->NewMem(unsigned(len + 1)));
  if (!b) throw static_cast<int>(KZ_NO_MEMORY);
  if (len) memcpy(b, text, len);
  b[len] = 0;
  return b;
}

// A device list at an inquiry offset: count byte then the entries, at most
// 8 and only from stored bytes.
uint8_t InquiryList(const KZ_InquiryData_UNION &inq, uint32_t stored, uint16_t offset, uint8_t *out) {
  if (offset >= stored) return 0;
  // The device's count is cut twice. With 100 bytes stored, offset 96 and a count byte of 10, the
  // first cut gives 8; behind the count byte only 100 - 96 - 1 = 3 bytes are left, so 3 entries
  // are copied and 3 is returned.
  uint32_t count = inq.raw[offset];
  if (count > 8) count = 8;
  uint32_t avail = stored - offset - 1;
  if (count > avail) count = avail;
  memcpy(out, inq.raw + offset + 1, count);
  return uint8_t(count);
}

// Translates the raw inquiry bytes into the application's record. The record must come in cleared:
// fields and list entries that are skipped here count as 0, and if NewText throws half-way, the
// text pointers not reached yet must be null for the caller's clean-up.
void FillAbility(CScannerManagerScannerItem *item, DEVICEABILITY *a) {
  CScanner *model = item->pScanner;
  IoObject *io = item->pIoObject;
  KZ_InquiryData_UNION inq;
  model->GetInquiryData(&inq);
  const uint32_t stored = model->GetInquiryStoredLength();
  const bool hasTable = (inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_TABLE_PRESENT) != 0;
  KZ_InquiryData_VER2_EAT eat;
  // Cleared even when the device has no extended table, so eat does not hold stray stack bytes;
  // the uses further down are also guarded by hasTable.
  memset(&eat, 0, sizeof eat);
  if (hasTable) model->GetInquiryDataEAT(&eat);
  const bool f28 = model->GetFeature(28);

  a->AreaResolution = inq.BE16(16);
  // The layout runs without gaps: six 24-bit values in bytes 18 to 35, then six 16-bit words in
  // bytes 36 to 47.
  for (unsigned i = 0; i < 6; ++i) a->MaxAreaValue[i] = inq.BE24(18 + 3 * i);
  for (unsigned i = 0; i < 6; ++i) a->AbilityWords[i] = inq.BE16(36 + 2 * i);
  {
    uint16_t off = inq.ListOffset0();
    // Offset 0 means that the list is absent. An offset past the stored bytes is treated the same
    // way, so a short inquiry answer does not cause a read of bytes the device did not send.
    a->ListByte0 = (off != 0 && off < stored) ? inq.raw[off] : 0;
  }
  uint32_t composition = inq.ImageCompositionBits();
  // Feature 65 takes two composition bits away even if the device announces them: 0x00011001
  // becomes 0x00000001.
  if (model->GetFeature(65)) composition &= ~uint32_t(0x010000 | 0x001000);
  a->ImageCompositionBits = composition;
  a->ScanMethodBits = inq.ScanMethodBits();
  a->LightSourceBits = inq.LightSourceBits();
  a->MaxXResolution = inq.MaxXResolution();
  a->MaxYResolution = inq.MaxYResolution();
  a->MaxYResolutionMethod0 = inq.MaxYResolutionMethod0();
  {
    uint16_t off = inq.ListOffset1();
    a->List1Count = (off == 0 && !model->GetFeature(30)) ? 0 : InquiryList(inq, stored, off, a->List1);
  }
  a->List2Count = InquiryList(inq, stored, inq.ListOffset2(), a->List2);
  // Feature 28 replaces inquiry bytes 70 to 75 with fixed values. The two alternative units are
  // then set to 1 as well, which matches entries 1 and 2 of the fixed list.
  if (f28) {
    const uint8_t fixed[6] = {8, 1, 1, 8, 8, 2};
    memcpy(a->PixelUnits, fixed, 6);
  } else {
    for (unsigned i = 0; i < 6; ++i) a->PixelUnits[i] = inq.U8(70 + i);
  }
  a->AbilityByte76 = inq.U8(76);
  a->AbilityByte77 = inq.U8(77);
  if (f28) {
    a->GrayUnitAlt = 1;
    a->ColorUnitAlt = 1;
  } else {
    // A zero in byte 78 or 79 means no separate value, and the ordinary unit in byte 71 or 72 is
    // used instead, the same bytes that fill PixelUnits[1] and PixelUnits[2].
    a->GrayUnitAlt = inq.U8(78) ? inq.U8(78) : inq.U8(71);
    a->ColorUnitAlt = inq.U8(79) ? inq.U8(79) : inq.U8(72);
  }
  a->FeatureByte93 = inq.U8(93);
  a->MinResolution = model->GetFeature(67) ? 75 : inq.MinResolution();
  for (unsigned i = 0; i < 9; ++i) a->BackgroundColors[i] = inq.U8(103 + i);
  a->ImprinterFlag = Bit(inq.U8(97), 4) ? 1 : 0;

  const uint8_t b88 = inq.U8(88), b89 = inq.U8(89), b90 = inq.U8(90), b91 = inq.U8(91), b92 = inq.U8(92),
                b96 = inq.U8(96), b97 = inq.U8(97), b98 = inq.U8(98), b99 = inq.U8(99), b100 = inq.U8(100),
                b101 = inq.U8(101), b102 = inq.U8(102), b120 = inq.U8(120), b125 = inq.U8(125);

  // The flag values below are the interface to the application and do not follow the order of the
  // device's bits, so each line has to be kept as a mapping of its own. A renumbered flag would
  // change what existing callers read.
  uint32_t asic = 0;
  if (Bit(b89, 0)) asic |= 0x1;
  if (Bit(b90, 4)) asic |= 0x2;
  // Traced for byte 98: 0x40 has bit 6 alone and gives 0x4, 0xC0 has bits 6 and 7 and gives 0x8,
  // and 0x80 gives nothing, because the bit that switches the pair on is clear. At most one flag
  // of a pair is set.
  asic |= Pair(b98, 6, 7, 0x4, 0x8);
  if (Bit(b98, 5)) asic |= 0x10;
  if (Bit(b98, 4)) asic |= 0x20;
  asic |= Pair(b98, 3, 2, 0x40, 0x80);
  asic |= Pair(b98, 1, 0, 0x100, 0x200);
  asic |= Pair(b99, 7, 6, 0x400, 0x800);
  asic |= Pair(b99, 5, 4, 0x1000, 0x2000);
  asic |= Pair(b99, 3, 2, 0x4000, 0x8000);
  asic |= Pair(b99, 1, 0, 0x10000, 0x20000);
  asic |= Pair(b100, 7, 6, 0x40000, 0x80000);
  asic |= Pair(b100, 5, 4, 0x100000, 0x200000);
  asic |= Pair(b101, 7, 6, 0x400000, 0x800000);
  asic |= Pair(b100, 3, 2, 0x1000000, 0x2000000);
  asic |= Pair(b100, 1, 0, 0x4000000, 0x8000000);
  // The values 0x10000000 and 0x20000000 are not given out by this function; the numbering jumps
  // from 0x8000000 to 0x40000000.
  asic |= Pair(b101, 3, 2, 0x40000000u, 0x80000000u);
  a->ASICFunctionFlags = asic;

  uint32_t feat = 0;
  if (Bit(b88, 7)) feat |= 0x1;
  if (Bit(b88, 6)) feat |= 0x2;
  if (Bit(b88, 5)) feat |= 0x4;
  if (Bit(b88, 2)) feat |= 0x8;
  if (Bit(b88, 1)) feat |= 0x10;
  if (Bit(b89, 7)) feat |= 0x20;
  if (Bit(b89, 6)) feat |= 0x40;
  // Bits 4 and 3, and bits 2 and 1, map to values in crossed order: bit 4 gives 0x100 but bit 3
  // gives 0x80. Folding these lines into a shift would swap flags.
  if (Bit(b89, 4)) feat |= 0x100;
  if (Bit(b89, 3)) feat |= 0x80;
  if (Bit(b89, 2)) feat |= 0x400;
  if (Bit(b89, 1)) feat |= 0x200;
  if (Bit(b90, 5)) feat |= 0x800;
  if (Bit(b90, 3)) feat |= 0x1000;
  if (Bit(b96, 4)) feat |= 0x2000;
  // Bit 6 wins over bit 5: a device with both set reports 0x10000 alone, so the two flags do not
  // appear together.
  if (Bit(b91, 6))
    feat |= 0x10000;
  else if (Bit(b91, 5))
    feat |= 0x8000;
  if (Bit(b96, 3)) feat |= 0x20000;
  if (Bit(b96, 2)) feat |= 0x40000;
  if (Bit(b91, 1)) feat |= 0x80000;
  if (Bit(b91, 0)) feat |= 0x100000;
  if (Bit(b92, 7)) feat |= 0x200000;
  if (Bit(b92, 6)) feat |= 0x400000;
  // Here the order does follow the bits: bit 0 becomes 0x800000 and bit 5 becomes 0x10000000. Bits
  // 7 and 6 are handled above and lie just below this range.
  for (unsigned i = 0; i < 6; ++i)
    if (Bit(b92, i)) feat |= 1u << (23 + i);
  if (Bit(b97, 7)) feat |= 0x20000000;
  if (Bit(b97, 6)) feat |= 0x40000000;
  if (Bit(b97, 5)) feat |= 0x80000000u;
  a->FeatureFlags = feat;

  uint32_t ext = 0;
  // The three loops fill bits 0 to 2, 4 to 6 and 8 to 11 of the result. Bits 3 and 7 stay clear.
  for (unsigned i = 0; i < 3; ++i)
    if (Bit(b90, i)) ext |= 1u << i;
  for (unsigned i = 0; i < 3; ++i)
    if (Bit(b91, 2 + i)) ext |= 1u << (4 + i);
  for (unsigned i = 0; i < 4; ++i)
    if (Bit(b102, 4 + i)) ext |= 1u << (8 + i);
  if (Bit(b97, 3)) ext |= 0x1000;
  if (Bit(b97, 2)) ext |= 0x2000;
  if (Bit(b97, 1)) ext |= 0x4000;
  if (Bit(b97, 0)) ext |= 0x8000;
  if (Bit(b120, 3)) ext |= 0x10000;
  if (Bit(b120, 2)) ext |= 0x20000;
  if (Bit(b120, 0)) ext |= 0x40000;
  if (Bit(b101, 1)) ext |= Bit(b100, 0) ? 0x100000 : 0x80000;
  if (Bit(b120, 1)) ext |= 0x200000;
  ext |= Pair(b102, 3, 2, 0x400000, 0x800000);
  ext |= Pair(b102, 1, 0, 0x1000000, 0x2000000);
  // Needs three device bits at once. Two of them also set 0x1000 and 0x20000 above, so this flag
  // does not appear without those two.
  if (Bit(b97, 3) && Bit(b120, 2) && Bit(b125, 6)) ext |= 0x4000000;
  if (Bit(b125, 5)) ext |= 0x8000000;
  if (Bit(b125, 4)) ext |= 0x10000000;
  if (Bit(b90, 7)) ext |= 0x20000000;
  if (Bit(b125, 3)) ext |= 0x40000000;
  a->ExtendedFlags = ext;

  // The two lowest flags come from the inquiry itself and can be set without an extended table;
  // the flags from 0x4 up need one.
  uint32_t table = Pair(b125, 1, 0, 0x1, 0x2);
  if (hasTable) {
    const uint8_t f = eat.Flags;
    if (Bit(f, 0)) table |= 0x4;
    if (Bit(f, 6)) table |= 0x8;
    if (Bit(f, 7)) table |= 0x10;
    if (Bit(f, 5)) table |= 0x20;
    if (Bit(f, 4)) table |= 0x40;
    if (Bit(f, 3)) table |= 0x80;
  }
  a->TableFlags = table;
  a->AbilityWord121 = inq.BE16(121);
  a->AbilityWord123 = inq.BE16(123);
  a->ExtTableResolution = hasTable ? eat.MaxResolutionMethod0() : 0;

  // Texts: each its own block, sized to the text and its zero.
  const char *t;
  size_t n;
  InquiryText(inq, stored, inq.BE16(InquiryOffset::FirstTextOffset), &t, &n);
  a->AbilityText1 = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ProductTextOffset), &t, &n);
  a->ProductName = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ThirdTextOffset), &t, &n);
  a->AbilityText3 = NewText(t, n);
  const char *name1 = io->szConnectionType;
  const char *name2 = io->szBusType;
  // strnlen keeps the length inside the array even if the name fills it without a terminating
  // zero.
  const size_t len1 = strnlen(io->szConnectionType, sizeof io->szConnectionType);
  const size_t len2 = strnlen(io->szBusType, sizeof io->szBusType);
  // With feature 35 the names are made uniform: a connection type that starts with "usb" in
  // whatever case gives "USB" twice, and one that starts with "virtual" keeps that word but
  // reports "USB" as the second name. Without the feature the transport's own texts go through
  // unchanged.
  if (model->GetFeature(35) && strncasecmp(name1, "usb", 3) == 0) {
    a->InterfaceName1 = NewText("USB", 3);
    a->InterfaceName2 = NewText("USB", 3);
  } else if (model->GetFeature(35) && strncasecmp(name1, "virtual", 7) == 0) {
    a->InterfaceName1 = NewText("virtual", 7);
    a->InterfaceName2 = NewText("USB", 3);
  } else {
    a->InterfaceName1 = NewText(name1, len1);
    a->InterfaceName2 = NewText(name2, len2);
  }
}

}  // namespace

KZ_EXTERN_C KZ_EXPORT int KZGetDeviceAbility(uint32_t context, uint32_t *phDevice, DEVICEABILITY **ppAbility) {
  (void)context;
  return RunDeviceCall("KZGetDeviceAbility", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!ppAbility) return KZ_PARAMETER_ERROR;
    if (!pMemManager || !item->pScanner || !item->pIoObject) return KZ_NO_SCANNER;
    // A null *ppAbility asks for a new record, which the application owns afterwards. A non-null
    // one is filled again in place; its five text pointers are handed to DeleteMem first, so it
    // must be a record that an earlier call filled.
    DEVICEABILITY *a = *ppAbility;
    bool fresh = false;
    if (!a) {
      a = static_cast<DEVICEABILITY *>(pMemManager->NewMem(sizeof(DEVICEABILITY)));
      if (!a) {
        DbgPrintf(1, "memory allocation failed : %s", "device ability");
        return KZ_NO_MEMORY;
      }
      fresh = true;
    } else {
      // The texts of an earlier record are made again at their own size.
      char *texts[5] = {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2};
      for (char *t : texts) pMemManager->DeleteMem(t);
    }
    // Done after the old texts are released and before FillAbility runs. From here on a non-null
    // text pointer means a block made by this call, and the catch block relies on that.
    memset(a, 0, sizeof *a);
    a->Version = KZ_RECORD_VERSION_200;
    a->Size = sizeof(DEVICEABILITY);
    try {
      FillAbility(item, a);
    } catch (...) {
      // Undoes a partial fill. A new record is deleted and *ppAbility stays null; a reused one
      // stays the caller's but is cleared, so it keeps no pointers to released texts. The
      // exception then goes on to the code that reports it.
      char *texts[5] = {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2};
      for (char *t : texts) pMemManager->DeleteMem(t);
      if (fresh) pMemManager->DeleteMem(a);
      else memset(a, 0, sizeof *a);
      throw;
    }
    *ppAbility = a;
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZDeviceStatus(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceCall("KZDeviceStatus", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Answered from the item alone, before the device lock is asked for, so a status query during
    // a job neither waits nor sends a command between the job's own.
    if (item->blJobRunning) return KZ_SCANNER_BUSY;
    KzDeviceLock lock(item);
    if (!item->pIoObject->RequestSense(1)) RaiseTransportStatus(item);
    return 0;
  });
}

// ---- scan parameter setters and queries ----------------------------------------------------

namespace kz {

// Takes the caller's record over in one piece after checking its version. The copy covers the
// whole union whatever the record's Size field says, so the caller's memory must be at least that
// large. On a refusal dst is left untouched.
bool TransToUnionScanParameter(SCANPARAMETER_UNION *dst, const SCANPARAMETER_UNION *src) {
  if (!src || src->Version != KZ_RECORD_VERSION_200) {
    DbgPrintf(1, "Not support version = %d", src ? src->Version : 0);
    return false;
  }
  memcpy(dst, src, sizeof *dst);
  return true;
}

bool TransToUnionHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *dst, const HWIMAGEPROCPARAMETER_UNION *src) {
  if (!src || src->Version != KZ_RECORD_VERSION_200) {
    DbgPrintf(1, "Not support version = %d", src ? src->Version : 0);
    return false;
  }
  memcpy(dst, src, sizeof *dst);
  return true;
}

// Stores one gamma table of the device's store (or compares it during a
// job). 0, -2005, or -2001 for a different table during a job.
int IntenalSetGamma(CScannerManagerScannerItem *item, const uint8_t *table, uint32_t length, uint32_t bits,
                    uint32_t filter, uint32_t head) {
  DbgPrintf(1, "=> IntenalSetGamma");
  DbgPrintf(1, " Length=%u   bits=%u   Filter=%u   head=%u", length, bits, filter, head);
  int ret = 0;
  if (head == 0) {
    if (filter == 0) {
      // Head 0 with filter 0 stands for six stores, filters 1 to 3 of both heads; table 0 of each
      // head is not written this way. The loops stop at the first failure, and tables stored
      // before it remain.
      for (uint32_t h = 1; h <= 2 && ret == 0; ++h)
        for (uint32_t f = 1; f <= 3 && ret == 0; ++f) ret = IntenalSetGamma(item, table, length, bits, f, h);
    } else {
      // Head 0 with a given filter goes to both heads. Range errors in the filter are caught in
      // the first of the two calls, before anything is stored.
      ret = IntenalSetGamma(item, table, length, bits, filter, 1);
      if (ret == 0) ret = IntenalSetGamma(item, table, length, bits, filter, 2);
    }
  } else if (head > 2) {
    DbgPrintf(1, "Illegal head =%d", static_cast<int>(head));
    ret = KZ_PARAMETER_ERROR;
  } else if (filter > 3) {
    DbgPrintf(1, "Illegal Filter =%d", static_cast<int>(filter));
    ret = KZ_PARAMETER_ERROR;
  } else if (!item->pbyGammaTable || length * 4 != item->wGammaRearOffset) {
    ret = KZ_PARAMETER_ERROR;
  } else {
    // With 512-byte tables, head 2 and filter 3 give 1 * 2048 + 3 * 512 = 3584; the table ends at
    // 4096, exactly the end of the store. The length check before this line ties length to the
    // size the store was built with.
    uint8_t *dst = item->pbyGammaTable + (head - 1) * item->wGammaRearOffset + filter * length;
    // Under csJobState: another thread's KZSetGamma on the same device
    // compares and stores the same tables.
    EnterKzCriticalSection(&item->csJobState);
    // Comparing first lets an application send its tables again during a job: equal data returns
    // 0, and only a difference is refused. Outside a job an equal table also leaves
    // blBackgroundCleared alone.
    if (memcmp(dst, table, length) != 0) {
      if (item->blJobRunning) {
        // The job's tables stay as they are.
        ret = KZ_SCANNER_BUSY;
      } else {
        memcpy(dst, table, length);
        item->blBackgroundCleared = 1;
      }
    }
    LeaveKzCriticalSection(&item->csJobState);
    if (ret == KZ_SCANNER_BUSY) DbgPrintf(1, "WARNING: GammaTable set different value in job");
  }
  DbgPrintf(1, "<= IntenalSetGamma");
  return ret;
}

namespace {

void LogScanParameter(const SCANPARAMETER_UNION &p) {
  DbgPrintf(1, "======= Union version = %i =======", p.Version);
  DbgPrintf(1, "AP.ScanParameter.Size = %i", p.Size);
  DbgPrintf(1, "AP.ScanParameter.BaseRes = %i", p.BaseRes);
  DbgPrintf(1, "AP.ScanParameter.Left = %i", p.Left);
  DbgPrintf(1, "AP.ScanParameter.Top = %i", p.Top);
  DbgPrintf(1, "AP.ScanParameter.Width = %i", p.Width);
  DbgPrintf(1, "AP.ScanParameter.Length = %i", static_cast<int>(p.Length));
  DbgPrintf(1, "AP.ScanParameter.XRes = %i", p.XRes);
  DbgPrintf(1, "AP.ScanParameter.YRes = %i", p.YRes);
  DbgPrintf(1, "AP.ScanParameter.PixelNum = %i", static_cast<int>(p.PixelNum));
  DbgPrintf(1, "AP.ScanParameter.LineNum = %i", static_cast<int>(p.LineNum));
  DbgPrintf(1, "AP.ScanParameter.BytesPerLine = %i", static_cast<int>(p.BytesPerLine));
  DbgPrintf(1, "AP.ScanParameter.ScanMode = 0x%08X", p.ScanMode);
  DbgPrintf(1, "AP.ScanParameter.ScanMethod = %i", p.ScanMethod);
  DbgPrintf(1, "AP.ScanParameter.Compression = 0x%04X", p.Compression);
  DbgPrintf(1, "AP.ScanParameter.BitsPerPixel = %i", p.BitsPerPixel);
  DbgPrintf(1, "AP.ScanParameter.SpeedMode = %i", p.SpeedMode);
  DbgPrintf(1, "AP.ScanParameter.Contrast = %i", p.Contrast);
  DbgPrintf(1, "AP.ScanParameter.Brightness = %i", p.Brightness);
  DbgPrintf(1, "AP.ScanParameter.DitherIndex = %i", p.DitherIndex);
  DbgPrintf(1, "AP.ScanParameter.Highlight = %i", p.Highlight);
  DbgPrintf(1, "AP.ScanParameter.Shadow = %i", p.Shadow);
  DbgPrintf(1, "AP.ScanParameter.ColorFilter = %i", p.ColorFilter);
  DbgPrintf(1, "AP.ScanParameter.Invert = %i", p.Invert);
  DbgPrintf(1, "AP.ScanParameter.CtrlMode = 0x%04x", p.CtrlMode);
  DbgPrintf(1, "\t\t\t// Bit 2 : 0-off , 1-continuous");
  DbgPrintf(1, "\t\t\t// Bit 1 : 0-to EOP , 1-fix");
  DbgPrintf(1, "\t\t\t// Bit 0 : 0-batch , 1-page");
  DbgPrintf(1, "AP.ScanParameter.CacheMode = %i", p.CacheMode);
  DbgPrintf(1, "AP.ScanParameter.CacheSize = %i", static_cast<int>(p.CacheSize));
  DbgPrintf(1, "AP.ScanParameter.JobPages = %i", static_cast<int>(p.JobPages));
  DbgPrintf(1, "AP.ScanParameter.DetectFeedLength = %i", static_cast<int>(p.DetectFeedLength));
  DbgPrintf(1, "AP.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  DbgPrintf(1, "AP.ScanParameter.Threshold = %i", p.Threshold);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthBottom = %i", p.TuneScanLengthBottom);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthTop = %i", p.TuneScanLengthTop);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthLeft = %i", p.TuneScanLengthLeft);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthRight = %i", p.TuneScanLengthRight);
  DbgPrintf(1, "AP.ScanParameter.ExtParam0 = 0x%08X", p.ExtParam0);
  DbgPrintf(1, "AP.ScanParameter.ExtParam1 = 0x%08X", p.ExtParam1);
  DbgPrintf(1, "AP.ScanParameter.ExtParam2 = 0x%08X", p.ExtParam2);
  DbgPrintf(1, "AP.ScanParameter.ExtParam3 = 0x%08X", p.ExtParam3);
  DbgPrintf(1, "AP.ScanParameter.ExtParam4 = 0x%08X", p.ExtParam4);
}

void LogHWProcess(const HWIMAGEPROCPARAMETER_UNION &r) {
  DbgPrintf(1, "AP.HWImageProcParam.AutoColor              = %i", r.AutoColor);
  DbgPrintf(1, "AP.HWImageProcParam.BlurLevel              = %i", r.BlurLevel);
  DbgPrintf(1, "AP.HWImageProcParam.SharpenLevel           = %i", r.SharpenLevel);
  DbgPrintf(1, "AP.HWImageProcParam.RemoveBG               = %i", r.RemoveBG);
  DbgPrintf(1, "AP.HWImageProcParam.BlankDetect            = %i", r.BlankDetect);
  DbgPrintf(1, "AP.HWImageProcParam.Hori_MagSwitch         = %i", r.Hori_MagSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.Ver_MagSwitch          = %i", r.Ver_MagSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.WatermarkSwitch        = %i", r.WatermarkSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.ImageMode              = %i", r.ImageMode);
  DbgPrintf(1, "AP.HWImageProcParam.AutoOrientation        = %i", r.AutoOrientation);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskew             = %i", r.CropDeskew);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginBottom = %i", r.CropDeskewMarginBottom);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginRight  = %i", r.CropDeskewMarginRight);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginTop    = %i", r.CropDeskewMarginTop);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginLeft   = %i", r.CropDeskewMarginLeft);
  DbgPrintf(1, "AP.HWImageProcParam.Rotate                 = %i", r.Rotate);
  DbgPrintf(1, "AP.HWImageProcParam.ImageWidthResize       = %i", static_cast<int>(r.ImageWidthResize));
  DbgPrintf(1, "AP.HWImageProcParam.ImageHeightResize      = %i", static_cast<int>(r.ImageHeightResize));
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingR         = %i", r.CropBgPaddingR);
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingG         = %i", r.CropBgPaddingG);
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingB         = %i", r.CropBgPaddingB);
  DbgPrintf(1, "AP.HWImageProcParam.EraseVerticalLine      = %i", r.EraseVerticalLine);
  DbgPrintf(1, "AP.HWImageProcParam.Descreen               = %i", r.Descreen);
  DbgPrintf(1, "AP.HWImageProcParam.ColorMatrix            = %i", r.ColorMatrix);
  DbgPrintf(1, "AP.HWImageProcParam.CropCarrierSheetMode   = %i", r.CropCarrierSheetMode);
}

// The application's record is dumped no further than the record itself.
void DumpRecord(const void *record, uint16_t declared, unsigned size) {
  if (gdwDebugLevel >= 1) DbgDump(1, record, declared < size ? declared : size);
}

// ScanMode of the image information from the page's image-kind bit.
bool KindToScanMode(uint32_t kind, uint32_t *mode) {
  // The kind must be exactly one of the listed bits. 128 gives mode 4, while a combination such as
  // 3, or 0, ends in the default branch: mode 0 with false, so the caller has a defined value and
  // can still log the odd one.
  switch (kind) {
    case 1: *mode = 0; return true;
    case 2: *mode = 1; return true;
    case 4: *mode = 5; return true;
    case 8: case 16: case 32: *mode = 2; return true;
    case 64: case 128: case 256: case 512: *mode = 4; return true;
    case 1024: *mode = 6; return true;
    case 2048: *mode = 7; return true;
    default: *mode = 0; return false;
  }
}

}  // namespace

}  // namespace kz

KZ_EXTERN_C KZ_EXPORT int KZSetParameter(uint32_t context, uint32_t *phDevice, SCANPARAMETER_UNION *parameter) {
  (void)context;
  return RunDeviceCall("KZSetParameter", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    CScanner *model = item->pScanner;
    if (!parameter) return KZ_PARAMETER_ERROR;
    std::unique_ptr<KzDeviceLock> lock;
    // Outside a job the device is held from here through the check and the store, and the pointer
    // releases it on each return. During a job the call only compares memory, so it does not take
    // the device lock.
    if (!item->blJobRunning) lock.reset(new KzDeviceLock(item));
    DbgPrintf(1, "======= User set parameter version = %i =======", parameter->Version);
    DumpRecord(parameter, parameter->Size, sizeof(SCANPARAMETER_UNION));
    SCANPARAMETER_UNION record;
    if (!TransToUnionScanParameter(&record, parameter)) return KZ_PARAMETER_ERROR;
    // Rewritten before the comparison and the store. If this came later, an application repeating
    // its own 0x08000007 record during a job would be compared with the stored 0x09000006 and be
    // refused as different.
    if (record.ScanMode == 0x08000007u) {
      record.ScanMode = 0x09000006u;
      DbgPrintf(1, " Set UV+IR as IR+UV !!");
    }
    LogScanParameter(record);
    if (item->blJobRunning) {
      SCANPARAMETER_UNION stored;
      model->GetAPScanParameter(&stored);
      // A byte-for-byte comparison of the full record: a change in a field with no effect on the
      // scan also counts as a different parameter set.
      if (memcmp(&stored, &record, sizeof record) == 0) {
        DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
        return 0;
      }
      // The running job keeps its parameters; the caller learns that the
      // new ones were not taken.
      DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
      return KZ_SCANNER_BUSY;
    }
    // A record the device cannot do is refused and not kept: the record
    // accepted before stays in force.
    if (CheckScanParameter(model, &record) != 0) return KZ_PARAMETER_ERROR;
    // The private copy is stored, not the application's record, so the caller may change or free
    // its own after the call.
    model->SetAPScanParameter(&record);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZSetHWProcess(uint32_t context, uint32_t *phDevice, HWIMAGEPROCPARAMETER_UNION *record,
                                         uint32_t side) {
  (void)context;
  return RunDeviceCall("KZSetHWProcess", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    CScanner *model = item->pScanner;
    DbgPrintf(1, " Side=%d", static_cast<int>(side));
    // Side 0 means both sides, 1 the first stored record and 2 the second. A device without the
    // image processing mark set at its initialisation is refused like a bad argument.
    if (side > 2 || !item->blASICImageProcess || !record) return KZ_PARAMETER_ERROR;
    DbgPrintf(1, "======= User set HW process parameter version = %i =======", record->Version);
    DumpRecord(record, record->Size, sizeof(HWIMAGEPROCPARAMETER_UNION));
    HWIMAGEPROCPARAMETER_UNION r;
    if (!TransToUnionHWImageProcParm(&r, record)) return KZ_PARAMETER_ERROR;
    LogHWProcess(r);
    if (item->blJobRunning) {
      bool same = true;
      // For side 0 both stored records must equal the new one; for side 1 or 2 only the matching
      // one is compared, and the other may differ.
      if (side == 0 || side == 1) same = same && memcmp(&model->APHWImageProcParm[0], &r, sizeof r) == 0;
      if (side == 0 || side == 2) same = same && memcmp(&model->APHWImageProcParm[1], &r, sizeof r) == 0;
      if (same) {
        DbgPrintf(1, "AP transfer same HW image process parameter, we bypass it");
        return 0;
      }
      DbgPrintf(1, "WARNING: AP transfer different HW image process parameter, we afread it will make error in the next steps.");
      return KZ_SCANNER_BUSY;
    }
    // Chooses the log text and nothing else. A record with all of these at 0 is still stored,
    // which is how an application turns the processing off.
    const bool on = r.AutoColor || r.BlurLevel || r.SharpenLevel || r.RemoveBG || r.BlankDetect || r.Hori_MagSwitch ||
                    r.Ver_MagSwitch || r.WatermarkSwitch || r.ImageMode || r.AutoOrientation || r.CropDeskew ||
                    r.Rotate || r.ImageWidthResize || r.ImageHeightResize || r.EraseVerticalLine || r.Descreen ||
                    r.ColorMatrix || r.CropCarrierSheetMode;
    DbgPrintf(1, on ? " Turn on HW image process" : " Turn off HW image process");
    model->blHWProcessSet = 1;
    model->SetAPHWImageProcParm(&r, static_cast<int>(side));
    // A smaller set than the one above: BlurLevel or Descreen alone does not mark the image as
    // deformed, while one of these six is enough.
    if (r.AutoColor || r.AutoOrientation || r.CropDeskew || r.Rotate || r.ImageWidthResize || r.ImageHeightResize) {
      DbgPrintf(1, " May cause image deformed");
      model->blHWImageDeform = 1;
    }
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZSetGamma(uint32_t context, uint32_t *phDevice, uint8_t *data, uint32_t size,
                                     uint32_t bits, uint32_t filter, uint32_t head) {
  (void)context;
  return RunDeviceCall("KZSetGamma", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(size), static_cast<int>(bits),
              static_cast<int>(filter), static_cast<int>(head));
    if (!item->pbyGammaTable || !data) return KZ_PARAMETER_ERROR;
    // Refused before anything is stored: a head or filter outside the store.
    if (head > 2) {
      DbgPrintf(1, "Illegal head =%d", static_cast<int>(head));
      return KZ_PARAMETER_ERROR;
    }
    if (filter > 3) {
      DbgPrintf(1, "Illegal Filter =%d", static_cast<int>(filter));
      return KZ_PARAMETER_ERROR;
    }
    // Gets the table length back from the store: 1024 / 4 = 256, or 2048 / 4 = 512. The store's
    // own format decides; the caller's bits value goes to the log but not into the conversion.
    const uint32_t n = item->wGammaRearOffset / 4;
    const bool wide = item->pScanner->InquiryData.GammaEntryFormat() == 1;
    std::unique_ptr<uint8_t[]> widened;
    const uint8_t *table = data;
    if (size != n) {
      // Only 256 one-byte values widen, into the 16-bit entries of a
      // 512-byte table; any other size has no sound conversion.
      if (!(size == 256 && n == 512)) return KZ_PARAMETER_ERROR;
      widened.reset(new uint8_t[n]);
      for (uint32_t i = 0; i < 256; ++i) {
        // The one-byte value becomes the high byte of a little-endian 16-bit entry: 0x80 is stored
        // as 00 80, which reads as 0x8000.
        widened[2 * i] = 0;
        widened[2 * i + 1] = data[i];
      }
      table = widened.get();
    }
    DbgPrintf(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(n), wide ? 16 : 8,
              static_cast<int>(filter), static_cast<int>(head));
    return IntenalSetGamma(item, table, n, wide ? 16 : 8, filter, head);
  });
}

KZ_EXTERN_C KZ_EXPORT int KZRequestImageInfo(uint32_t context, uint32_t *phDevice, IMAGEINFORMATION **ppInfo) {
  (void)context;
  return RunDeviceCall("KZRequestImageInfo", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!ppInfo) return KZ_PARAMETER_ERROR;
    // As with the ability record, a null *ppInfo asks for a new block from the memory manager, and
    // a non-null one is overwritten in place. The record has no blocks of its own, so nothing has
    // to be released first.
    IMAGEINFORMATION *info = *ppInfo;
    if (!info) {
      info = pMemManager ? static_cast<IMAGEINFORMATION *>(pMemManager->NewMem(sizeof(IMAGEINFORMATION))) : nullptr;
      if (!info) {
        DbgPrintf(1, "memory allocation failed : %s", "image information");
        return KZ_NO_MEMORY;
      }
      *ppInfo = info;
    }
    memset(info, 0, sizeof *info);
    info->Version = KZ_RECORD_VERSION_200;
    info->Size = sizeof(IMAGEINFORMATION);
    // The job's application read thread writes them under csJobState.
    uint32_t image[6];
    static_assert(sizeof(image) == sizeof(item->ImageInfo), "image information words");
    EnterKzCriticalSection(&item->csJobState);
    // All six words are copied in one locked step, so width, height and size cannot come from two
    // different updates. The filling and logging below then work on the copy without holding the
    // lock.
    memcpy(image, item->ImageInfo, sizeof(image));
    LeaveKzCriticalSection(&item->csJobState);
    info->Width = image[KZ_IMAGEINFO_WIDTH];
    info->Height = image[KZ_IMAGEINFO_HEIGHT];
    info->ImageSize = image[KZ_IMAGEINFO_SIZE];
    info->BytesPerLine = image[KZ_IMAGEINFO_BYTES_PER_LINE];
    uint32_t mode = 0;
    if (!KindToScanMode(image[KZ_IMAGEINFO_KIND], &mode))
      DbgPrintf(1, " FW return unknow mode =0x%08X", image[KZ_IMAGEINFO_KIND]);
    info->ScanMode = mode;
    info->JPEGDRI = uint16_t(image[KZ_IMAGEINFO_JPEG_DRI]);
    DbgPrintf(1, "======= version = %i =======", info->Version);
    DbgPrintf(1, "ImageInformation.Size        = %i", info->Size);
    DbgPrintf(1, "ImageInformation.Width       = %i", static_cast<int>(info->Width));
    DbgPrintf(1, "ImageInformation.Height      = %i", static_cast<int>(info->Height));
    DbgPrintf(1, "ImageInformation.ImageSize   = %i", static_cast<int>(info->ImageSize));
    DbgPrintf(1, "ImageInformation.BytesPerLine= %i", static_cast<int>(info->BytesPerLine));
    DbgPrintf(1, "ImageInformation.ScanMode    = %i", static_cast<int>(info->ScanMode));
    DbgPrintf(1, "ImageInformation.JPEGDRI     = %i", info->JPEGDRI);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZSensorStatus(uint32_t context, uint32_t *phDevice, int64_t *pSensor, uint8_t *pStatus,
                                         uint32_t itemType) {
  (void)context;
  // Sensor 0 reports paper, sensor 1 checks the device's sense data and sensor 2 reads a selection
  // number. Sensor 1 answers through the return value alone and does not write *pStatus, yet both
  // pointers must be given for it too.
  return RunDeviceCall("KZSensorStatus", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!pSensor || !pStatus) return KZ_PARAMETER_ERROR;
    const int64_t sensor = *pSensor;
    DbgPrintf(1, " Sensor=%ld , ItemType=%d", static_cast<long>(sensor), static_cast<int>(itemType));
    CScanner *model = item->pScanner;
    IoObject *io = item->pIoObject;
    if (sensor == 0) {
      if (itemType > 1) {
        DbgPrintf(1, " Item type (%d) is not support.", static_cast<int>(itemType));
        return KZ_PARAMETER_ERROR;
      }
      // byMediaStatus is shared with other callers and the job's threads:
      // read and written under csJobState.
      const uint16_t methods = model->InquiryData.ScanMethodBits();
      // Read once, so that the choice of branch and the decision about writing byMediaStatus back
      // agree even if a job starts or ends in between.
      const bool job = item->blJobRunning != 0;
      uint8_t media = 0;
      // Bit 0x80 without one of the bits in 0x70 means the answer is fixed at 1 and the device is
      // not asked. Methods 0x80 takes this branch; 0x90 goes on to the checks below.
      if ((methods & 0x80) && !(methods & 0x70)) {
        media = 1;
        DbgPrintf(1, " FB media check always return status= %x", media);
      } else if (job) {
        EnterKzCriticalSection(&item->csJobState);
        media = item->byMediaStatus;
        LeaveKzCriticalSection(&item->csJobState);
        DbgPrintf(1, " Job is working, return last status= %x", media);
      } else if (model->GetFeature(69) && item->blNoPaperAfterStop) {
        DbgPrintf(1, " !!! always return no paper");
      } else {
        KzDeviceLock lock(item);
        uint8_t answer[5] = {};
        if (!io->MediaCheck(answer, sizeof answer, 0)) {
          // The remembered status is cleared before the error is raised. Otherwise a query during
          // a later job could answer with a paper status from before the failure.
          EnterKzCriticalSection(&item->csJobState);
          item->byMediaStatus = 0;
          LeaveKzCriticalSection(&item->csJobState);
          RaiseTransportStatus(item);
        }
        media = answer[4];
        DbgPrintf(1, " ADF media check return status= %x", media);
      }
      // During a job the remembered value is left alone: this call read it a moment ago, and
      // writing it back could undo a newer value from the job's threads.
      if (!job) {
        EnterKzCriticalSection(&item->csJobState);
        item->byMediaStatus = media;
        LeaveKzCriticalSection(&item->csJobState);
      }
      *pStatus = itemType == 0 ? (media & 0x01) : media;
      return 0;
    }
    if (sensor == 1) {
      KzDeviceLock lock(item);
      if (!io->RequestSense(0)) RaiseTransportStatus(item);
      return 0;
    }
    if (sensor == 2) {
      if (itemType != 0) {
        DbgPrintf(1, " Item type (%d) is not support.", static_cast<int>(itemType));
        return KZ_PARAMETER_ERROR;
      }
      // The same MediaCheck command as for paper, with type 3 and a longer answer; the wanted
      // number is again in byte 4.
      KzDeviceLock lock(item);
      uint8_t answer[36] = {};
      if (!io->MediaCheck(answer, sizeof answer, 3)) RaiseTransportStatus(item);
      DbgPrintf(1, " selection number = %d", answer[4]);
      *pStatus = answer[4];
      return 0;
    }
    DbgPrintf(1, " Sensor ID (%ld) is not support.", static_cast<long>(sensor));
    return KZ_PARAMETER_ERROR;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZReleasePaper(uint32_t context, uint32_t *phDevice, uint32_t direction, uint32_t pages,
                                         uint32_t extra) {
  (void)context;
  return RunDeviceCall("KZReleasePaper", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, " Dir = %d , Pages = %d , ExtraSetting=0x%08x", static_cast<int>(direction), static_cast<int>(pages),
              extra);
    const bool catchPaper = (extra & 0x1) != 0;
    // Refused before the device is locked or sent anything, so an unsupported request does not
    // move paper.
    if (catchPaper && !(item->pScanner->InquiryData.U8(InquiryOffset::EjectDirectionBits) & KZ_EJECT_CATCH_PAPER)) {
      DbgPrintf(1, "Not support catch paper after eject");
      return KZ_PARAMETER_ERROR;
    }
    // Byte 3 carries the low 8 bits of the direction, so 0x102 would go out as 2; byte 4 is 1 when
    // paper is to be caught after the eject.
    uint8_t block[7] = {0, 0, 1, uint8_t(direction & 0xFF), uint8_t(catchPaper ? 1 : 0), 0, 0};
    KzDeviceLock lock(item);
    if (!item->pIoObject->Send(block, sizeof block, KZ_DT_RAW_DATA_FORMAT)) RaiseTransportStatus(item);
    return 0;
  });
}
