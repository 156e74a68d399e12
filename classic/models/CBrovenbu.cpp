/*
 * Sets up a model with a 0x80000-byte transfer size whose scan parameters are normalised by the
 * shared 200 dpi rules.
 */
#include "CBrovenbu.h"

namespace classic {

const Device_Features BrovenbuFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBrovenbu::CBrovenbu() : CTwoHundredDpiModel(BrovenbuFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *CBrovenbu::Create() { return new CBrovenbu; }

void CBrovenbu::InitializeNewScanParameter() { NormaliseTwoHundredDpi(true); }

}  // namespace classic
