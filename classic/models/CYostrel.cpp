/*
 * Selects the Yostrel rules on CPelgrath; the default constructor delegates, so a caller's own
 * feature table gets the same rules.
 */
#include "CYostrel.h"

namespace classic {

const Device_Features YostrelFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

CYostrel::CYostrel() : CYostrel(YostrelFeatures) {}

CYostrel::CYostrel(const Device_Features *features) : CPelgrath(features) {
  eRules = ColourTransferRules::Yostrel;
}

CScanner *CYostrel::Create() { return new CYostrel; }

}  // namespace classic
