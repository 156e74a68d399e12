/*
 * Sets up a plain CScanner with its feature list and a 0x200000-byte transfer size.
 */
#include "CBrovenko.h"

namespace classic {

const Device_Features BrovenkoFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBrovenko::CBrovenko() : CScanner(BrovenkoFeatures) {
  dwTransferSize = 0x200000;
  bQualityMode = 1;
}

CScanner *CBrovenko::Create() { return new CBrovenko; }

}  // namespace classic
