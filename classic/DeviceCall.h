// The device conversation of a classic export: the device lock around it,
// and a failure's device status in the status words.
#ifndef CLASSIC_DEVICECALL_H
#define CLASSIC_DEVICECALL_H

#include "ClassicEngine.h"
#include "IoObject.h"
#include "KzDrvState.h"

namespace classic {

// Runs talk() between IoLockStart and IoLockEnd of the selected transport.
// While a job holds the device (its device read thread alone talks to it)
// or inside a scan callback: nothing is sent, 150/2000. Without a device:
// 129/2019. A failed lock or a failed talk() whose
// transport reports a status carries that status; a talk() that set the
// status words itself (a refusal) keeps them.
template <class F>
bool WithDevice(F talk) {
  if (RefuseWhileJobHoldsDevice()) return false;
  if (!pIo) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    return false;
  }
  if (!pIo->IoLockStart()) {
    CarryDeviceStatus();
    return false;
  }
  const bool ok = talk();
  if (!ok && pIo->GetLongStatus()) CarryDeviceStatus();
  pIo->IoLockEnd();
  return ok;
}

}  // namespace classic

#endif
