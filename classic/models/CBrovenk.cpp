/*
 * Sets up a plain CScanner with its feature list and a 0x40000-byte transfer size.
 */
#include "CBrovenk.h"

namespace classic {

const Device_Features BrovenkFeatures[] = {7, 8, 9, 10, 13, 0};

CBrovenk::CBrovenk() : CScanner(BrovenkFeatures) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
}

CScanner *CBrovenk::Create() { return new CBrovenk; }

}  // namespace classic
