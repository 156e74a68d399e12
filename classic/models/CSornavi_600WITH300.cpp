/*
 * Specialises CBrovenka with its own feature list and quality mode 1, and normalises scan
 * parameters under LowRule::Cap300 instead of the base's own choice.
 */
#include "CSornavi_600WITH300.h"

namespace classic {

const Device_Features Sornavi_600WITH300Features[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 0};

CSornavi_600WITH300::CSornavi_600WITH300() : CBrovenka(Sornavi_600WITH300Features) { bQualityMode = 1; }

CScanner *CSornavi_600WITH300::Create() { return new CSornavi_600WITH300; }

void CSornavi_600WITH300::InitializeNewScanParameter() { NormaliseDuplex(LowRule::Cap300); }

}  // namespace classic
