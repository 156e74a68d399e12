// The scan exports of libkzdrv.so as an application looks them up.
#ifndef KZ_TESTS_E2E_CLASSICSCANAPI_H
#define KZ_TESTS_E2E_CLASSICSCANAPI_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "kzdrv.h"

namespace e2e {

// Binds the scan exports of a driver that is already open. Load takes the handle from its caller
// and Find looks each name up in it, so with the lib of ClassicApi a scan job runs in the same
// driver that ClassicApi initialised. The handle is not stored here and must stay open while the
// pointers are in use.
struct ClassicScanApi {
  int (*StartScanJob)() = nullptr;
  int (*StartScan)() = nullptr;
  int (*StopScan)() = nullptr;
  void (*DoCancel)() = nullptr;
  int (*EndScanJob)() = nullptr;
  int (*ReadScan)(void *, uint8_t *, uint32_t) = nullptr;
  int (*ReadScanEx)(IOStatus *) = nullptr;
  int (*ReadScanEx2)(IOStatus2 *) = nullptr;
  uint8_t (*GetEOPStatus)() = nullptr;
  int (*GetBackgroundRaster)(uint8_t *, uint32_t) = nullptr;
  int (*SetScanParameter)(tagScanParameter *) = nullptr;
  tagScanParameter *gSaveScanParameter = nullptr;
  uint8_t *bPaddingValues = nullptr;
  // Points at the driver's own byte, so a test can watch it change: the duplex JPEG check expects
  // 1 after the front page and 0 after the rear page.
  uint8_t *blAPJobWorking = nullptr;
  uint8_t *bSkewAngle = nullptr;
  uint32_t *dwScanningPage = nullptr;

  template <class F>
  static bool Find(void *lib, const char *name, F *fn) {
    *fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!*fn) fprintf(stderr, "missing export %s\n", name);
    return *fn != nullptr;
  }

  // Returns false at the first missing name, with the members after it left null.
  bool Load(void *lib) {
    return Find(lib, "StartScanJob", &StartScanJob) && Find(lib, "StartScan", &StartScan) &&
           Find(lib, "StopScan", &StopScan) && Find(lib, "DoCancel", &DoCancel) &&
           Find(lib, "EndScanJob", &EndScanJob) && Find(lib, "ReadScan", &ReadScan) &&
           Find(lib, "ReadScanEx", &ReadScanEx) && Find(lib, "ReadScanEx2", &ReadScanEx2) &&
           Find(lib, "GetEOPStatus", &GetEOPStatus) && Find(lib, "GetBackgroundRaster", &GetBackgroundRaster) &&
           Find(lib, "SetScanParameter", &SetScanParameter) &&
           Find(lib, "gSaveScanParameter", &gSaveScanParameter) && Find(lib, "bPaddingValues", &bPaddingValues) &&
           Find(lib, "blAPJobWorking", &blAPJobWorking) && Find(lib, "bSkewAngle", &bSkewAngle) &&
           Find(lib, "dwScanningPage", &dwScanningPage);
  }
};

}  // namespace e2e

#endif
