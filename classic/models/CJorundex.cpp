/*
 * Runs a CThessik model with fixed transfer sizes, one for JPEG modes and one for the rest, and
 * adjusts outgoing gamma with kGolventGamma.
 */
#include "CJorundex.h"

#include "ModelConstants.h"
#include "SpecialGamma.h"

namespace classic {

const Device_Features JorundexFeatures[] = {9, 10, 11, 13, 30, 16, 17, 31, 20, 37, 38, 40, 0};

CJorundex::CJorundex() : CJorundex(JorundexFeatures) {}

// The values are set after CThessik's constructor has run, so they replace what it stored.
CJorundex::CJorundex(const Device_Features *features) : CThessik(features) { InitializeVariables(); }

CJorundex::~CJorundex() = default;

CScanner *CJorundex::Create() { return new CJorundex; }

void CJorundex::InitializeVariables() {
  dwTransferSize = 0x300000;
  bQualityMode = 0;
  dwDuplexMode = model::kDuplexBlocks;
  dwTransferSizeOverride = 0;
  dwJpegTransferSize = 0x20000;
}

// JPEG modes return 0x20000 directly, without TransferSizeFor. Otherwise an override of 0 means
// none, and 0x300000 is passed on.
uint32_t CJorundex::GetTransferSize() {
  if (model::IsJpegMode(NewScanParameter.ScanMode)) return dwJpegTransferSize;
  return TransferSizeFor(dwTransferSizeOverride ? dwTransferSizeOverride : dwTransferSize);
}

void CJorundex::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kGolventGamma, table, application);
}

}  // namespace classic
