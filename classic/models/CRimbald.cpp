/*
 * Builds on CPelgrune but returns to the Pelgrath rules; its constructor body runs last, so its
 * eRules value wins.
 */
#include "CRimbald.h"

namespace classic {

const Device_Features RimbaldFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

CRimbald::CRimbald() : CRimbald(RimbaldFeatures) {}

CRimbald::CRimbald(const Device_Features *features) : CPelgrune(features) {
  eRules = ColourTransferRules::Pelgrath;
}

CScanner *CRimbald::Create() { return new CRimbald; }

}  // namespace classic
