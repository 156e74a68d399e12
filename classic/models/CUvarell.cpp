/*
 * Supplies a feature table and the value 0x10000 to its base and normalises new parameters by the
 * fixed-resolution rule at 600.
 */
#include "CUvarell.h"

namespace classic {

const Device_Features UvarellFeatures[] = {8, 10, 13, 42, 43, 40, 44, 45, 46, 54, 0};

CUvarell::CUvarell() : CConfigurableTransferModel(UvarellFeatures, 0x10000) {}

CScanner *CUvarell::Create() { return new CUvarell; }

void CUvarell::InitializeNewScanParameter() { NormaliseFixedResolutions(600, false); }

}  // namespace classic
