// The engine's calls into the model for its normalised record, transfer
// size and window, and into the classic pipeline runner, each at one place.
#include <new>

#include "ClassicEngine.h"
#include "dbg.h"

namespace classic {

bool JobParameterAccepted() { return IsScanParameterAccepted(); }

// The save record goes to the model before the normalised one is read back; in the other order
// gNewScanParameter would not reflect this job's settings.
void JobNormaliseParameter() {
  pScanner->SetScanParameter(&gSaveScanParameter);
  pScanner->GetNewScanParameter(&gNewScanParameter);
}

uint32_t JobModelTransferSize() { return pScanner->GetTransferSize(); }

void JobWindowData(uint8_t window[kWindowDataLength]) {
  KZ_WindowDescription d;
  pScanner->GetWindowDescriptor(&d);
  WindowData(d, window);
}

CImageProcess *NewJobImageProcess(uint32_t count, CImageProcess_InitializeParameter *stages, uint32_t *shortCode,
                                  uint32_t *longCode) {
  // With nothrow, a failed allocation yields null and is reported through the two codes as
  // KZ_L_NO_MEMORY instead of an exception.
  CImageProcess *p = new (std::nothrow) CImageProcess;
  if (p && p->Initialize(count, stages)) return p;
  *shortCode = p ? uint32_t(p->GetLastShortStatus()) : KZObj::GetShortStatusFromLong(KZ_L_NO_MEMORY);
  *longCode = p ? uint32_t(p->GetLastLongStatus()) : KZ_L_NO_MEMORY;
  // Runs after both codes were read from the object; deleting null is harmless. On success the
  // caller receives the pointer and must release it.
  delete p;
  return nullptr;
}

bool RunJobImageProcess(CImageProcess *p, const uint8_t *in, uint32_t length, const uint8_t **out,
                        uint32_t *outLength, uint32_t *shortCode, uint32_t *longCode) {
  const uint8_t *o = nullptr;
  uint32_t n = 0;
  // Locals keep out and outLength untouched on failure, when only the two codes are written.
  if (!p->Process(in, length, o, n)) {
    *shortCode = uint32_t(p->GetLastShortStatus());
    *longCode = uint32_t(p->GetLastLongStatus());
    return false;
  }
  *out = o;
  *outLength = n;
  return true;
}

}  // namespace classic
