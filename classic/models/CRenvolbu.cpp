/*
 * Specialises CTwoHundredDpiModel with its own defaults and the non-strict normalisation, which
 * keeps the feeder length limit and tries lineart as grey.
 */
#include "CRenvolbu.h"

namespace classic {

const Device_Features RenvolbuFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRenvolbu::CRenvolbu() : CTwoHundredDpiModel(RenvolbuFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *CRenvolbu::Create() { return new CRenvolbu; }

void CRenvolbu::InitializeNewScanParameter() { NormaliseTwoHundredDpi(false); }

}  // namespace classic
