/*
 * Runs the NVM and imprinter steps around a scan job, working on the device item and its scanner
 * model. The start steps return true when the model, device or scan method gives them nothing to
 * do, so only a real failure stops a job. The imprinter's start and stop choose their steps from
 * the same armed flag and test-print bit, which the stop reads before it clears the flag.
 */
#include "JobDeviceSteps.h"

#include "KZ_InquiryData.h"
#include "NVMRecord.h"
#include "log/DbgPrint.h"
#include "models/CImprinter.h"
#include "models/CScanner.h"

namespace kz {

namespace {

// Feature of the models that read the NVM again at every job start.
constexpr unsigned kFeatureNVMAtJobStart = 29;
// ExtParam0 bit 14: the application asks for a test print.
constexpr uint32_t kExtParam0ImprinterTest = 0x4000;
constexpr uint32_t kNVMJobBuffer = 512;

bool FeederMethod(uint16_t method) { return method == 1 || method == 4 || method == 5; }

// Takes the last I/O status, or KZ_SYSTEM_ERROR when that is 0 or there is no I/O object, so a
// failed step does not leave a success status behind.
bool Fail(CScannerManagerScannerItem *item) {
  int32_t s = item->pIoObject ? item->pIoObject->lLastStatus : 0;
  item->dwStatusLong = s != 0 ? s : KZ_SYSTEM_ERROR;
  DbgPrintf(1, "IO error!");
  return false;
}

CImprinter *PresentImprinter(CScannerManagerScannerItem *item) {
  CImprinter *imp = item->pImprinter;
  return imp && imp->ImprinterStatus == 1 ? imp : nullptr;
}

}  // namespace

bool JobStartReadNVM(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  if (!model || !model->GetFeature(kFeatureNVMAtJobStart)) return true;
  if (!(model->InquiryData.U8(InquiryOffset::FeatureByte89) & KZ_F89_NVM)) return true;
  uint8_t nvm[kNVMJobBuffer] = {};
  uint8_t version = 0;
  uint16_t size = 0;
  if (InternalReadNVMData_Full(item, nvm, sizeof nvm, &version, &size) != 0) return false;
  // Reached only after a successful read, so a failed one leaves the model's NVM data as it was.
  model->SetNVMData(nvm, version, size);
  return true;
}

bool JobStartImprinter(CScannerManagerScannerItem *item, uint16_t deviceScanMethod) {
  CImprinter *imp = PresentImprinter(item);
  if (!imp || !FeederMethod(deviceScanMethod)) return true;
  SCANPARAMETER_UNION ap;
  item->pScanner->GetAPScanParameter(&ap);
  const bool test = (ap.ExtParam0 & kExtParam0ImprinterTest) != 0;
  // Armed passes true whatever the test bit says; unarmed passes the bit itself.
  if (!imp->StartImprinterMotor(imp->blPrintArmed ? true : test)) return Fail(item);
  if (imp->blPrintArmed && !test && !imp->EnableImprinterHead()) return Fail(item);
  return true;
}

int JobStopImprinter(CScannerManagerScannerItem *item) {
  CImprinter *imp = PresentImprinter(item);
  if (!imp) return 0;
  IoObject *io = item->pIoObject;
  if (!io->IoLockStart()) {
    Fail(item);
    return item->dwStatusLong;
  }
  int ret = 0;
  SCANPARAMETER_UNION ap;
  item->pScanner->GetAPScanParameter(&ap);
  if (FeederMethod(ap.ScanMethod)) {
    if (!imp->blPrintArmed) {
      if (!imp->StopImprinterMotor(true)) ret = -1;
    } else if (!(ap.ExtParam0 & kExtParam0ImprinterTest)) {
      if (!imp->DisableImprinterHead() || !imp->StopImprinterMotor(true)) ret = -1;
    }
  }
  // The settings are forgotten whatever the steps before found, so the
  // next job starts nothing that was set for this one.
  imp->ForgetSettings();
  imp->blPrintArmed = 0;
  if (!imp->InternalSetImprinterParameter()) ret = -1;
  // The -1 only marks that some step failed; Fail replaces it with the status the caller gets.
  if (ret != 0) {
    Fail(item);
    ret = item->dwStatusLong;
  }
  // Unlocks after Fail has read the last status; no path returns between lock and unlock.
  io->IoLockEnd();
  return ret;
}

}  // namespace kz
