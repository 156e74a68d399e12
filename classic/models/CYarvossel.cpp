/*
 * Builds on CBrovenka but calls CScanner's parameter rules directly, bypassing CBrovenka's own,
 * and leaves bQualityMode at 0.
 */
#include "CYarvossel.h"

namespace classic {

const Device_Features YarvosselFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 51, 53, 0};

CYarvossel::CYarvossel() : CBrovenka(YarvosselFeatures) { bQualityMode = 0; }

CScanner *CYarvossel::Create() { return new CYarvossel; }

void CYarvossel::InitializeNewScanParameter() { CScanner::InitializeNewScanParameter(); }

}  // namespace classic
