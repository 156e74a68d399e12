/*
 * Configures CColourTransferFamily with a feature list, a static transfer-type record shared by
 * the class, and the RQPevrel rules, set after base construction.
 */
#include "CRQPevrel.h"

namespace classic {

const Device_Features RQPevrelFeatures[] = {9, 10, 11, 13, 30, 17, 57, 20, 37, 38, 40, 56, 63, 64, 0};

ColourTransferTypes CRQPevrel::TransferTypes = {0, 0, 0};

CRQPevrel::CRQPevrel() : CRQPevrel(RQPevrelFeatures) {}

CRQPevrel::CRQPevrel(const Device_Features *features) : CColourTransferFamily(features, TransferTypes) {
  eRules = ColourTransferRules::RQPevrel;
}

CScanner *CRQPevrel::Create() { return new CRQPevrel; }

}  // namespace classic
