// The scan exports of libkzdrv.so (the classic driver) as a table typed
// from its public header include/kzdrv.h.
#ifndef KZ_TOOLS_DLAPI_KZDRVAPI_H
#define KZ_TOOLS_DLAPI_KZDRVAPI_H

#include "DlLibrary.h"
#include "kzdrv.h"

namespace kzdl {

// Reaches the classic driver through pointers that Bind fills by name from an opened Library;
// IsClassicDriver first tells whether a library is of this kind. The pointer types are written out
// by hand, not through KZDL_TABLE, so they must be kept equal to the library's own signatures.
// dwMessageStatusLong is the odd one out: an exported variable, read through the pointer.
struct KzdrvDriver {
  int (*InitializeDriver)();
  int (*InitializeScanner)();
  int (*TerminateDriver)();
  int (*GetScannerStatusEx)(void *, void *, void *, uint64_t *);
  int (*GetDeviceList)(DeviceInformation **, unsigned *, int);
  int (*DestroyDeviceList)(DeviceInformation *);
  int (*SelectDevice)(const char *);
  int (*StartScanJob)();
  int (*StartScan)();
  int (*StopScan)();
  void (*DoCancel)();
  int (*EndScanJob)();
  int (*ReadScanEx2)(IOStatus2 *);
  int (*SetScanParameter)(tagScanParameter *);
  uint32_t *dwMessageStatusLong;

  bool Bind(Library &lib) {
    // & evaluates both operands where && would stop at the first miss, so one run collects all
    // absent names.
    bool ok = lib.Bind(InitializeDriver, "InitializeDriver") & lib.Bind(InitializeScanner, "InitializeScanner") &
              lib.Bind(TerminateDriver, "TerminateDriver") & lib.Bind(GetScannerStatusEx, "GetScannerStatusEx") &
              lib.Bind(GetDeviceList, "GetDeviceList") & lib.Bind(DestroyDeviceList, "DestroyDeviceList") &
              lib.Bind(SelectDevice, "SelectDevice") & lib.Bind(StartScanJob, "StartScanJob") &
              lib.Bind(StartScan, "StartScan") & lib.Bind(StopScan, "StopScan") & lib.Bind(DoCancel, "DoCancel") &
              lib.Bind(EndScanJob, "EndScanJob") & lib.Bind(ReadScanEx2, "ReadScanEx2") &
              lib.Bind(SetScanParameter, "SetScanParameter") & lib.Bind(dwMessageStatusLong, "dwMessageStatusLong");
    return ok;
  }
};

// A library is the classic driver when it has the classic read call.
inline bool IsClassicDriver(const Library &lib) {
  // Symbol gives null on a closed library, so the answer is then false.
  return lib.Symbol("ReadScanEx2") && lib.Symbol("InitializeScanner");
}

}  // namespace kzdl

#endif
