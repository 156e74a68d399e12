/*
 * Passes a feature list and a transfer size of 0x10000 to CConfigurableTransferModel and
 * normalises with NormaliseFixedResolutions(1200, true).
 */
#include "CEstrun.h"

namespace classic {

const Device_Features EstrunFeatures[] = {8, 9, 10, 13, 42, 43, 40, 44, 45, 46, 54, 59, 60, 0};

CEstrun::CEstrun() : CConfigurableTransferModel(EstrunFeatures, 0x10000) {}

CScanner *CEstrun::Create() { return new CEstrun; }

void CEstrun::InitializeNewScanParameter() { NormaliseFixedResolutions(1200, true); }

}  // namespace classic
