/*
 * Configures CColourTransferFamily with a feature list, a static transfer-type record and the
 * Thessik rules, set in the body after the base constructor.
 */
#include "CThessik.h"

namespace classic {

const Device_Features ThessikFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

ColourTransferTypes CThessik::TransferTypes = {0, 0, 0};

CThessik::CThessik() : CThessik(ThessikFeatures) {}

CThessik::CThessik(const Device_Features *features) : CColourTransferFamily(features, TransferTypes) {
  eRules = ColourTransferRules::Thessik;
}

CScanner *CThessik::Create() { return new CThessik; }

}  // namespace classic
