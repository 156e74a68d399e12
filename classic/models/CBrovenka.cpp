/*
 * Sets up an interleaved duplex model; both constructors apply the same defaults, so a derived
 * class need only bring its feature list, and LowRule::Duplex governs the normalising of each new
 * scan.
 */
#include "CBrovenka.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features BrovenkaFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 0};

CBrovenka::CBrovenka() : CInterleavedDuplexModel(BrovenkaFeatures) { InitializeVariables(); }

CBrovenka::CBrovenka(const Device_Features *features) : CInterleavedDuplexModel(features) { InitializeVariables(); }

CScanner *CBrovenka::Create() { return new CBrovenka; }

void CBrovenka::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = 0x40000;
  dwDuplexMode = 3;
}

void CBrovenka::InitializeNewScanParameter() { NormaliseDuplex(LowRule::Duplex); }

}  // namespace classic
