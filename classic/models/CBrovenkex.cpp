/*
 * Sets up an interleaved duplex model with the same defaults as CBrovenka, but with feature 47
 * added to the list and LowRule::D1 used when a new scan is normalised.
 */
#include "CBrovenkex.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features BrovenkexFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 47, 51, 53, 0};

CBrovenkex::CBrovenkex() : CInterleavedDuplexModel(BrovenkexFeatures) { InitializeVariables(); }

CBrovenkex::CBrovenkex(const Device_Features *features) : CInterleavedDuplexModel(features) { InitializeVariables(); }

CScanner *CBrovenkex::Create() { return new CBrovenkex; }

void CBrovenkex::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = 0x40000;
  dwDuplexMode = 3;
}

void CBrovenkex::InitializeNewScanParameter() { NormaliseDuplex(LowRule::D1); }

}  // namespace classic
