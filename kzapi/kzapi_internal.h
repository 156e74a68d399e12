// What the exported KZ calls share: the driver's process-wide state and its
// lock, the frame every device call runs in (entry and exit lines, item
// look-up, one exception scope) and the internal device steps.
#ifndef KZ_KZAPI_INTERNAL_H
#define KZ_KZAPI_INTERNAL_H

#include <stdint.h>

#include <new>

#include "device/IoObject.h"
#include "engine/NVMRecord.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScannerManager.h"
#include "models/CScannerManagerScannerItem.h"

namespace kz {

// The driver's registry while the driver is started, else null.
extern CScannerManager *pManager;

// ---- process-wide state lock ----------------------------------------------------------
// Driver start and stop hold it exclusively; every other exported call holds
// it shared for its whole run, so start and stop never overlap another call.
// A call made by the thread that holds it exclusively (stop ends running
// jobs through the exported job calls) takes nothing.
//
// A call from inside a scan callback never waits behind a waiting start or
// stop (the call its thread is joined by may hold a shared level), and is
// refused (Refused(), the call returns KZ_CALLED_FROM_CALLBACK) while a
// driver stop runs: that stop waits for the callback to return.
class KzStateShared {
 public:
  KzStateShared();
  ~KzStateShared();
  KzStateShared(const KzStateShared &) = delete;
  KzStateShared &operator=(const KzStateShared &) = delete;
  bool Refused() const { return m_blRefused; }

 private:
  bool m_blHeld;
  bool m_blRefused = false;
};

// One start or stop at a time. A driver stop (driverStop) that waits longer
// than KZ_CANCEL_GRACE_MS for the calls that run cuts the transfers of every
// device, so that a call stuck on a silent device ends.
class KzStateExclusive {
 public:
  explicit KzStateExclusive(bool driverStop = false);
  ~KzStateExclusive();
  KzStateExclusive(const KzStateExclusive &) = delete;
  KzStateExclusive &operator=(const KzStateExclusive &) = delete;

 private:
  bool m_blHeld;
};

// What a call gets that would stop, end or tear down what a scan callback
// runs on, made from inside a scan callback.
constexpr int32_t KZ_CALLED_FROM_CALLBACK = KZ_DRIVER_BUSY;

// ---- status --------------------------------------------------------------------------------

// Always true: *pCode is dwStatusLong when it is not 0 (flag 0), otherwise
// dwMessageLong (flag 1).
bool GetLastStatusCode(CScannerManagerScannerItem *item, uint32_t *pblMessage, int64_t *pCode);
// The code a failed call returns: the device's last status or message, or
// -2999 when the device left none (a failure is never reported as 0).
int32_t ItemFailureCode(CScannerManagerScannerItem *item);
// Copies the transport's status into the item (-2023 when the transport
// left none) and raises it.
[[noreturn]] void RaiseTransportStatus(CScannerManagerScannerItem *item);
// The same without raising: stores the transport's status and returns it.
int32_t StoreTransportStatus(CScannerManagerScannerItem *item);

// One device conversation: IoLockStart on construction (a failure copies
// the transport's status into the item and raises it), IoLockEnd when it
// goes out of scope.
class KzDeviceLock {
 public:
  explicit KzDeviceLock(CScannerManagerScannerItem *item);
  ~KzDeviceLock();
  KzDeviceLock(const KzDeviceLock &) = delete;
  KzDeviceLock &operator=(const KzDeviceLock &) = delete;

 private:
  IoObject *m_pIo;
};

// The frame of an exported device call: entry line "=> name -------> HDevice
// = %d", state lock, item look-up (-2019 without one), one exception scope
// (a raised integer is the result, 0 meaning the device's last status; no
// memory -2006; anything else the device's last status), exit line "<= name
// ret=%d".
// RunDeviceCallNamed logs the entry line "=> name" alone.
template <class Body>
int RunDeviceCallFramed(const char *name, bool withHandle, uint32_t *phDevice, Body body) {
  int ret = KZ_NO_SCANNER;
  KzStateShared state;  // the log lines too: a driver start sets the log up
  if (state.Refused()) return KZ_CALLED_FROM_CALLBACK;
  if (withHandle)
    DbgPrintf(1, "=> %s -------> HDevice = %d", name, phDevice ? static_cast<int>(*phDevice) : -1);
  else
    DbgPrintf(1, "=> %s", name);
  CScannerManagerScannerItem *item = (pManager && phDevice) ? pManager->GetTargetScannerItem(*phDevice) : nullptr;
  if (item) {
    try {
      ret = body(item);
    } catch (int code) {
      ret = code != 0 ? code : ItemFailureCode(item);
    } catch (const std::bad_alloc &) {
      item->dwStatusLong = KZ_NO_MEMORY;
      ret = KZ_NO_MEMORY;
    } catch (...) {
      ret = ItemFailureCode(item);
    }
  }
  DbgPrintf(1, "<= %s ret=%d", name, ret);
  return ret;
}

template <class Body>
int RunDeviceCall(const char *name, uint32_t *phDevice, Body body) {
  return RunDeviceCallFramed(name, true, phDevice, body);
}

template <class Body>
int RunDeviceCallNamed(const char *name, uint32_t *phDevice, Body body) {
  return RunDeviceCallFramed(name, false, phDevice, body);
}

// The device operations outside a scan: they talk to the device under its
// device lock, which a running job holds until its end. Called from inside
// that job's scan callback they would wait for the callback itself, so
// there they answer busy (-2001) at once.
template <class Body>
int RunDeviceOperation(const char *name, bool withHandle, uint32_t *phDevice, Body body) {
  return RunDeviceCallFramed(name, withHandle, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (IsInScanCallback() && item->blJobRunning) return KZ_SCANNER_BUSY;
    return body(item);
  });
}

// ---- internal device steps -------------------------------------------------------------

// The device's first initialisation (inquiry, date and time, NVM, gamma
// store, imprinter probe) under one device lock; false with dwStatusLong set.
bool InternalInitializeScanner(CScannerManagerScannerItem *item);
// Frees the block array and the imprinter; false with dwStatusLong set.
bool InternalTerminateScanner(CScannerManagerScannerItem *item);

// InternalReadNVMData_Full: engine/NVMRecord.h.

}  // namespace kz

#endif
