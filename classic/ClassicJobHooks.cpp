// The engine's calls into the scan parameters and the table downloads,
// each at one place, in the form the job needs until those pieces stand:
// the record as the application stored it, a window of its geometry, no
// calibration, matrix or gamma traffic, and the shared pipeline runner.
#include <string.h>

#include <new>

#include "ClassicEngine.h"
#include "dbg.h"
#include "engine/CImageProcess.h"

namespace classic {

bool JobParameterAccepted() { return true; }

void JobNormaliseParameter() {
  pScanner->SetScanParameter(&gSaveScanParameter);
  pScanner->GetNewScanParameter(&gNewScanParameter);
  static const tagScanParameter kZero = {};
  if (memcmp(&gNewScanParameter, &kZero, sizeof kZero) == 0) gNewScanParameter = gSaveScanParameter;
}

uint32_t JobModelTransferSize() {
  tagScanParameter model;
  pScanner->GetNewScanParameter(&model);
  if (model.BitPerPixel) return pScanner->GetTransferSize();
  // A model without its normaliser: its transfer size at the job's depth.
  return uint32_t(uint64_t(pScanner->TransferSizeSetting()) * gNewScanParameter.BitPerPixel / 24);
}

void JobWindowDescriptor(uint8_t d[71], const tagScanParameter *p) {
  memset(d, 0, 71);
  PutBE16(d + 2, p->XRes);
  PutBE16(d + 4, p->YRes);
  d[25] = p->ScanMode;
  d[26] = p->BitPerPixel;
  const uint32_t bpl = BytesPerLine(*p);
  PutBE16(d + 45, uint16_t(bpl));
  d[59] = uint8_t(bpl >> 16);
  PutBE16(d + 47, p->LineNum);
}

bool DoCalibration(const tagScanParameter *) { return true; }
bool DoSendYCCMatrix() { return true; }
bool DoSendGammaTable() { return true; }

kz::CImageProcess *NewJobImageProcess(uint32_t count, CImageProcess_InitializeParameter *stages,
                                      uint32_t *shortCode, uint32_t *longCode) {
  kz::CImageProcess *p = new (std::nothrow) kz::CImageProcess;
  if (p && p->Initialize(count, stages)) return p;
  const bool memory = !p || p->GetLastError() == -int32_t(KZ_L_NO_MEMORY);
  *longCode = memory ? KZ_L_NO_MEMORY : KZ_L_PARAMETER;
  *shortCode = KZObj::GetShortStatusFromLong(*longCode);
  delete p;
  return nullptr;
}

bool RunJobImageProcess(kz::CImageProcess *p, const uint8_t *in, uint32_t length, const uint8_t **out,
                        uint32_t *outLength, uint32_t *shortCode, uint32_t *longCode) {
  const uint8_t *o = nullptr;
  uint32_t n = 0;
  if (!p->Process(in, length, o, n)) {
    const uint32_t l = p->GetLastError() == -int32_t(KZ_L_NO_MEMORY) ? KZ_L_NO_MEMORY : KZ_L_PARAMETER;
    *longCode = l;
    *shortCode = KZObj::GetShortStatusFromLong(l);
    return false;
  }
  *out = o;
  *outLength = n;
  return true;
}

}  // namespace classic
