/*
 * Builds on CPelgrath, and so on CPelgrath::TransferTypes, then selects the Pelgrune rules in the
 * constructor body.
 */
#include "CPelgrune.h"

namespace classic {

const Device_Features PelgruneFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

CPelgrune::CPelgrune() : CPelgrune(PelgruneFeatures) {}

CPelgrune::CPelgrune(const Device_Features *features) : CPelgrath(features) {
  eRules = ColourTransferRules::Pelgrune;
}

CScanner *CPelgrune::Create() { return new CPelgrune; }

}  // namespace classic
