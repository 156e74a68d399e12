/*
 * Both routines check their pointers, take the device lock, run their transfers and give the lock
 * back before the transport's status is read.
 */
#include "KzInternal01.h"

#include "log/DbgPrint.h"

namespace kz {

bool Internal_GetLightStatus(IoObject *io, uint8_t *lamp, int *status) {
  DbgPrintf(1, "=> Internal_GetLightStatus");
  bool ok = false;
  if (io && lamp) {
    if (io->IoLockStart()) {
      // A local takes the byte, so a failed read leaves *lamp as it was.
      uint8_t b = 0;
      ok = io->Read(&b, 1, KZ_DT_LAMP);
      if (ok) *lamp = b;
      io->IoLockEnd();
    }
    if (!ok && status) *status = io->lLastStatus;
  } else if (status) {
    *status = KZ_PARAMETER_ERROR;
  }
  DbgPrintf(1, "<= Internal_GetLightStatus ret=%d", ok ? 1 : 0);
  return ok;
}

bool Internal_DoCalibrationData(IoObject *io, uint8_t *progress, int start, uint32_t *status) {
  DbgPrintf(1, "=> Internal_DoCalibrationData");
  bool ok = false;
  if (io && progress) {
    if (io->IoLockStart()) {
      ok = true;
      if (start) {
        uint8_t begin[4] = {0x00, 0x00, 0x01, 0x08};
        ok = io->Send(begin, sizeof begin, KZ_DT_CALIBRATION_INFO);
      }
      uint8_t reply[4] = {};
      // Left out when the SEND failed, which keeps *progress unchanged.
      if (ok) ok = io->Read(reply, sizeof reply, KZ_DT_CALIBRATION_PROGRESS);
      // Index 2 skips the two-byte controller id: a reply of 01 02 37 00 gives progress 0x37.
      if (ok) *progress = reply[2];
      io->IoLockEnd();
    }
    if (!ok && status) *status = uint32_t(io->lLastStatus);
  } else if (status) {
    *status = uint32_t(KZ_PARAMETER_ERROR);
  }
  DbgPrintf(1, "<= Internal_DoCalibrationData ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace kz
