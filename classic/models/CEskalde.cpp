/*
 * Defines a model with a default transfer size of 0x200000 that scans at 300, 600 or 1200 dpi
 * without forcing colour.
 */
#include "CEskalde.h"

namespace classic {

const Device_Features EskaldeFeatures[] = {8, 10, 13, 42, 43, 40, 44, 45, 46, 54, 59, 60, 0};

CEskalde::CEskalde() : CConfigurableTransferModel(EskaldeFeatures, 0x200000) {}

CScanner *CEskalde::Create() { return new CEskalde; }

void CEskalde::InitializeNewScanParameter() { NormaliseFixedResolutions(1200, false); }

}  // namespace classic
