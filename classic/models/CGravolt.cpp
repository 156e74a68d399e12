/*
 * Configures the interleaved duplex base with duplex mode 4 and 0x40000-byte transfers, and
 * normalises by LowRule::D0.
 */
#include "CGravolt.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features GravoltFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 52, 0};

CGravolt::CGravolt() : CInterleavedDuplexModel(GravoltFeatures) { InitializeVariables(); }

CGravolt::CGravolt(const Device_Features *features) : CInterleavedDuplexModel(features) { InitializeVariables(); }

CScanner *CGravolt::Create() { return new CGravolt; }

// Runs in both constructors after the base's, so an heir with its own feature list starts from the
// same values.
void CGravolt::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = 0x40000;
  dwDuplexMode = 4;
}

void CGravolt::InitializeNewScanParameter() { NormaliseDuplex(LowRule::D0); }

}  // namespace classic
